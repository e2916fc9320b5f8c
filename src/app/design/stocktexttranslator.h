#pragma once

#include "common/applanguage.h"

#include <QTranslator>

// Qt's own widgets (a text field's menu, the save dialog, an alert's buttons)
// ask the application's translators for their words. Debian's Qt has no
// Romanian for them, so in Romanian Murmo answers the ones its windows show;
// in English it steps aside and Qt's own words stand.
class StockTextTranslator : public QTranslator
{
    Q_OBJECT
public:
    explicit StockTextTranslator(QObject *parent = nullptr);
    ~StockTextTranslator() override;

    // Installs this on the application for Romanian and takes it off for
    // English; either change re-labels open stock widgets.
    void setLanguage(AppLanguage language);
    AppLanguage language() const { return m_language; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    AppLanguage m_language = AppLanguage::en;
    bool m_installed = false;
};
