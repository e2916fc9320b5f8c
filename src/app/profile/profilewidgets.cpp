#include "profile/profilewidgets.h"

#include "design/murmofonts.h"
#include "design/textfieldwell.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString cssColour(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

} // namespace

DisplayNameField::DisplayNameField(SettingsStore *settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_label(new ThemedLabel(MurmoFonts::system(13), MurmoPalette::primaryLabel(), this))
    , m_edit(new QLineEdit(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_label);
    auto *well = new TextFieldWell({ 6, MurmoPalette::surfaceFill(), MurmoPalette::surfaceStroke() },
                                   QMargins(9, 6, 9, 6), this);
    well->setField(m_edit);
    well->setFixedWidth(fieldWidth);
    row->addWidget(well);
    row->addStretch(1);
    m_edit->setFrame(false);
    m_edit->setFont(MurmoFonts::system(13));
    m_edit->setText(settings->profileDisplayName());
    showStart();
    m_edit->installEventFilter(this);

    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &typed) { m_settings->setProfileDisplayName(typed); });
    connect(m_edit, &QLineEdit::editingFinished, this, &DisplayNameField::resync);
    connect(settings, &SettingsStore::profileDisplayNameChanged, this, [this] {
        if (!m_edit->hasFocus())
            resync();
    });
    applyScheme();
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, [this] { applyScheme(); });
    retranslate(settings->uiLanguage());
}

void DisplayNameField::retranslate(AppLanguage language)
{
    m_label->setText(L10n::text(L10n::Key::settingsDisplayName, language));
    m_edit->setPlaceholderText(L10n::text(L10n::Key::settingsDisplayNamePlaceholder, language));
}

void DisplayNameField::resync()
{
    const QString stored = m_settings->profileDisplayName();
    if (m_edit->text() != stored)
        m_edit->setText(stored);
    if (!m_edit->hasFocus())
        showStart();
}

void DisplayNameField::showStart()
{
    // A name wider than the field shows from its first letter while the
    // field is not being edited: the line edit keeps its cursor where the
    // last edit or setText() left it (the end) and scrolls to keep that in
    // view, which showed a long name cut at both ends once the field had
    // been laid out narrower first.
    m_edit->setCursorPosition(0);
}

bool DisplayNameField::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving for the field's own context menu is no end of the edit.
    if (watched == m_edit && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
        showStart();
    return QWidget::eventFilter(watched, event);
}

void DisplayNameField::applyScheme()
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    // The well around it draws the field's ground and border.
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px;"
                                         " color: %1; selection-background-color: %2; }")
                              .arg(cssColour(MurmoPalette::primaryLabel().resolved(scheme)),
                                   cssColour(MurmoPalette::chipStroke().resolved(scheme))));
    QPalette p = m_edit->palette();
    p.setColor(QPalette::PlaceholderText, MurmoPalette::placeholderLabel().resolved(scheme));
    m_edit->setPalette(p);
}

AvatarErrorAlert::AvatarErrorAlert(QWidget *host, AppLanguage language)
    : QObject(host)
    , m_host(host)
    , m_language(language)
{
}

AvatarErrorAlert::~AvatarErrorAlert()
{
    delete m_box;
}

void AvatarErrorAlert::show(const QString &message)
{
    m_message = message;
    if (!m_box) {
        m_box = new QMessageBox(m_host);
        m_box->setIcon(QMessageBox::Warning);
        m_box->setStandardButtons(QMessageBox::Ok);
        m_box->setWindowModality(Qt::WindowModal);
        connect(m_box, &QMessageBox::finished, this, [this] {
            if (m_box)
                m_box->deleteLater();
            m_box = nullptr;
            m_message.clear();
            emit messageChanged(m_message);
        });
    }
    m_box->setInformativeText(message);
    retranslate(m_language);
    m_box->open();
    emit messageChanged(m_message);
}

void AvatarErrorAlert::retranslate(AppLanguage language)
{
    m_language = language;
    if (!m_box)
        return;
    // The title in the box itself as well: not every window manager shows a
    // dialog's title bar.
    const QString title = L10n::text(L10n::Key::profileAvatarErrorTitle, language);
    m_box->setWindowTitle(title);
    m_box->setText(title);
    if (QAbstractButton *ok = m_box->button(QMessageBox::Ok))
        ok->setText(L10n::text(L10n::Key::commonOK, language));
}
