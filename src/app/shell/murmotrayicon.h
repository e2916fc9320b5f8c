#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QRect>

#include <memory>

class DictationFlowManager;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The tray icon: "waveform.circle.fill" tinted by the dictation state (the
// popup badge's colours, against the desktop's own light or dark scheme),
// with a rim of the opposite lightness so that it reads on light and dark
// panels alike, the state as its tooltip, a left click asking for the popup
// and, for trays that never pass a left click on, a context menu with the
// popup's actions.
//
// Make it once a tray host is there (TrayHostWatch): Qt settles how it talks
// to the tray when the first icon is made.
class MurmoTrayIcon : public QObject
{
    Q_OBJECT

public:
    // `menuActions` fill the context menu in order; a null entry is a separator.
    MurmoTrayIcon(DictationFlowManager *flow, const QList<QAction *> &menuActions, QObject *parent = nullptr);
    ~MurmoTrayIcon() override;

    QSystemTrayIcon *icon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }
    // The colour the symbol is drawn in now.
    QColor tint() const { return m_tint; }

signals:
    // A left click (or a double click) on the icon; with where the tray says
    // the icon is, empty when it does not say.
    void popupRequested(const QRect &iconGeometry);

private:
    void refresh();

    DictationFlowManager *m_flow;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction *m_stateLine = nullptr;
    QColor m_tint;
};
