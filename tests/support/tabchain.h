#pragma once

// The controls the Tab key reaches in a window, in the order it reaches
// them, each named as assistive technology names it (a text field without a
// name by its placeholder).

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace TabChain {

inline QString nameOf(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("<nothing>");
    // What assistive technology reads: the accessible name, else a button's
    // text, else the label that is its buddy.
    if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget)) {
        const QString name = accessible->text(QAccessible::Name);
        if (!name.isEmpty())
            return name;
    }
    for (const QLabel *label : widget->window()->findChildren<QLabel *>()) {
        if (label->buddy() == widget && !label->text().isEmpty())
            return label->text();
    }
    if (const auto *field = qobject_cast<const QLineEdit *>(widget); field && !field->placeholderText().isEmpty())
        return field->placeholderText();
    return QStringLiteral("<unnamed %1>").arg(QString::fromLatin1(widget->metaObject()->className()));
}

// Shows `window` active, presses Tab from nothing focused and names every
// control reached until the focus comes back round (at most `limit`).
inline QStringList walk(QWidget *window, int limit = 80)
{
    window->show();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return { QStringLiteral("<window not active>") };
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QStringList names;
    QWidget *first = nullptr;
    for (int i = 0; i < limit; ++i) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget *reached = QApplication::focusWidget();
        if (!reached || reached == first)
            break;
        if (!first)
            first = reached;
        names << nameOf(reached);
    }
    return names;
}

} // namespace TabChain
