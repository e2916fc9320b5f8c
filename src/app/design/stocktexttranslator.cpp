/*
 * Supplies Romanian for a fixed set of Qt's own widget strings, looked up by exact context and
 * source pair in a compile-time table. setLanguage installs this translator on the application
 * only for Romanian and only once an application object exists, and removes it otherwise.
 * m_installed records the outcome, so the destructor knows whether to remove it. translate answers
 * only while the language is Romanian. An empty result lets Qt fall back to other translators or
 * to its English source text.
 */
#include "design/stocktexttranslator.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// One entry: the Qt class name the string is translated under, the English text exactly as Qt
// passes it, and a UTF-16 Romanian literal.
struct StockText
{
    const char *context;
    const char *source;
    const char16_t *romanian;
};

// Written as the rest of Murmo's Romanian is, without diacritics.
constexpr StockText kRomanian[] = {
    // A text field's menu.
    {"QLineEdit", "&Undo", u"&Anuleaza"},
    {"QLineEdit", "&Redo", u"&Reface"},
    {"QLineEdit", "Cu&t", u"&Decupeaza"},
    {"QLineEdit", "&Copy", u"&Copiaza"},
    {"QLineEdit", "&Paste", u"&Lipeste"},
    {"QLineEdit", "Delete", u"Sterge"},
    {"QLineEdit", "Select All", u"Selecteaza tot"},
    {"QWidgetTextControl", "&Undo", u"&Anuleaza"},
    {"QWidgetTextControl", "&Redo", u"&Reface"},
    {"QWidgetTextControl", "Cu&t", u"&Decupeaza"},
    {"QWidgetTextControl", "&Copy", u"&Copiaza"},
    {"QWidgetTextControl", "Copy &Link Location", u"Copiaza adresa &legaturii"},
    {"QWidgetTextControl", "&Paste", u"&Lipeste"},
    {"QWidgetTextControl", "Delete", u"Sterge"},
    {"QWidgetTextControl", "Select All", u"Selecteaza tot"},
    // Buttons of alerts and dialogs.
    {"QPlatformTheme", "OK", u"OK"},
    {"QPlatformTheme", "Cancel", u"Renunta"},
    {"QPlatformTheme", "Save", u"Salveaza"},
    {"QPlatformTheme", "Open", u"Deschide"},
    {"QPlatformTheme", "Close", u"Inchide"},
    {"QPlatformTheme", "&Yes", u"&Da"},
    {"QPlatformTheme", "&No", u"&Nu"},
    {"QMessageBox", "Show Details...", u"Arata detaliile..."},
    {"QMessageBox", "Hide Details...", u"Ascunde detaliile..."},
    // The save dialog.
    {"QFileDialog", "Look in:", u"Cauta in:"},
    {"QFileDialog", "Back", u"Inapoi"},
    {"QFileDialog", "Go back", u"Mergi inapoi"},
    {"QFileDialog", "Forward", u"Inainte"},
    {"QFileDialog", "Go forward", u"Mergi inainte"},
    {"QFileDialog", "Parent Directory", u"Folderul parinte"},
    {"QFileDialog", "Go to the parent directory", u"Mergi la folderul parinte"},
    {"QFileDialog", "Create New Folder", u"Creeaza un folder nou"},
    {"QFileDialog", "Create a New Folder", u"Creeaza un folder nou"},
    {"QFileDialog", "List View", u"Lista"},
    {"QFileDialog", "Change to list view mode", u"Arata fisierele ca lista"},
    {"QFileDialog", "Detail View", u"Detalii"},
    {"QFileDialog", "Change to detail view mode", u"Arata fisierele cu detalii"},
    {"QFileDialog", "Sidebar", u"Bara laterala"},
    {"QFileDialog", "List of places and bookmarks", u"Locuri si marcaje"},
    {"QFileDialog", "Files", u"Fisiere"},
    {"QFileDialog", "Files of type:", u"Fisiere de tipul:"},
    {"QFileDialog", "File &name:", u"&Nume fisier:"},
    {"QFileDialog", "&Open", u"&Deschide"},
    {"QFileDialog", "&Save", u"&Salveaza"},
    {"QFileDialog", "&Choose", u"&Alege"},
    {"QFileDialog", "Open", u"Deschide"},
    {"QFileDialog", "Save As", u"Salveaza ca"},
    {"QFileDialog", "Directory:", u"Folder:"},
    {"QFileDialog", "All Files (*)", u"Toate fisierele (*)"},
    {"QFileDialog", "&Rename", u"&Redenumeste"},
    {"QFileDialog", "&Delete", u"&Sterge"},
    {"QFileDialog", "Show &hidden files", u"Arata fisierele &ascunse"},
    {"QFileDialog", "&New Folder", u"Folder &nou"},
    {"QFileDialog", "New Folder", u"Folder nou"},
    {"QFileDialog", "Delete", u"Sterge"},
    {"QFileDialog", "Recent Places", u"Locuri recente"},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?", u"%1 exista deja.\nIl inlocuiesti?"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", u"Sigur stergi '%1'?"},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?",
     u"'%1' este protejat la scriere.\nIl stergi oricum?"},
    {"QFileDialog", "Could not delete directory.", u"Folderul nu a putut fi sters."},
    {"QFileDialog",
     "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     u"%1\nFolderul nu a fost gasit.\nVerifica numele folderului."},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     u"%1\nFisierul nu a fost gasit.\nVerifica numele fisierului."},
    {"QFileSystemModel", "Computer", u"Calculator"},
    {"QFileSystemModel", "Name", u"Nume"},
    {"QFileSystemModel", "Size", u"Dimensiune"},
    {"QFileSystemModel", "Type", u"Tip"},
    {"QFileSystemModel", "Date Modified", u"Data modificarii"},
    {"QAbstractFileIconProvider", "Drive", u"Unitate"},
    {"QAbstractFileIconProvider", "Folder", u"Folder"},
    {"QAbstractFileIconProvider", "Unknown", u"Necunoscut"},
    {"QAbstractFileIconProvider", "%1 File", u"Fisier %1"},
};

} // namespace

StockTextTranslator::StockTextTranslator(QObject *parent) : QTranslator(parent) {}

StockTextTranslator::~StockTextTranslator()
{
    // Removing only when installed keeps a translator that never got installed from touching the
    // application's list.
    if (m_installed)
        QCoreApplication::removeTranslator(this);
}

void StockTextTranslator::setLanguage(AppLanguage language)
{
    m_language = language;
    // Without an application object nothing can be installed, yet the language is still stored. A
    // later setLanguage(ro), once the application exists, then installs it; for example, a call
    // made before the application starts has no effect until that second call.
    const bool wanted = language == AppLanguage::ro && QCoreApplication::instance();
    // Install and remove run only when the wanted state differs from the current one, so repeating
    // a language does nothing and this translator is never installed twice.
    if (wanted == m_installed)
        return;
    // installTranslator returns whether it succeeded. A successful removeTranslator returns true,
    // which is negated to false; if removal fails, m_installed stays true, so the destructor tries
    // again. Qt sends a LanguageChange event to widgets on install and remove, which is what
    // re-labels open stock widgets.
    m_installed = wanted ? QCoreApplication::installTranslator(this) : !QCoreApplication::removeTranslator(this);
}

QString StockTextTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    // Disambiguation and plural count play no part: entries match on context and source alone. A
    // null context or source gets no answer.
    if (m_language != AppLanguage::ro || !context || !sourceText)
        return QString();
    for (const StockText &text : kRomanian) {
        // Comparisons are exact and case-sensitive, including '&' and "...". For example,
        // QFileDialog's "&Open" and "Open" are separate entries, and only a string with its
        // context's exact class name matches.
        if (std::strcmp(text.context, context) == 0 && std::strcmp(text.source, sourceText) == 0)
            return QString::fromUtf16(text.romanian);
    }
    // An unlisted string yields an empty QString, which Qt treats as no translation.
    return QString();
}
