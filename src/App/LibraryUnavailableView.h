#pragma once

#include <QWidget>

#include <optional>

// What a main window shows when the library did not open: the error, where the library lives, and a way to
// look at that folder.
class LibraryUnavailableView : public QWidget
{
    Q_OBJECT
public:
    LibraryUnavailableView(const std::optional<QString>& error, const QString& root, QWidget* parent = nullptr);

    static QString showButtonTitle();

private:
    QString m_root;
};
