/*
 * Builds the page from a warning icon, a title, the error text, the library's path and a button
 * that passes this path to FileManagerReveal. The constructor does nearly everything: it makes the
 * widgets, derives their fonts and colours from the labels' defaults and stacks them in one
 * column. Afterwards only the button's click does any work, using the stored root.
 */
#include "App/LibraryUnavailableView.h"

#include "Features/Settings/FileManagerReveal.h"

#include "Features/Navigator/SymbolIcon.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QIcon warningIcon()
{
    return SymbolIcon::icon(QStringLiteral("exclamationmark.triangle"), SymbolIcon::orange());
}

// Text can be selected with the mouse, so the user can copy the error or the path; wrapping lets a
// long one take several lines.
QLabel* centredLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

LibraryUnavailableView::LibraryUnavailableView(
    const std::optional<QString>& error, const QString& root, QWidget* parent)
    : QWidget(parent)
    , m_root(root)
{
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(warningIcon().pixmap(48, 48));

    QLabel* title = centredLabel(QStringLiteral("Library Unavailable"), QStringLiteral("title"), this);
    QFont titleFont = title->font();
    // Scaled from the label's own font, so it follows the desktop's setting: 10 pt becomes 16 pt
    // here and 8.5 pt for the location.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);

    // A missing error and an empty one both get the fallback, so this line is never blank.
    const QString description = error && !error->isEmpty() ? *error : QStringLiteral("Unknown error");
    QLabel* message = centredLabel(description, QStringLiteral("description"), this);
    QPalette secondary = message->palette();
    // A label draws its text in the WindowText role, so the dimmer placeholder colour is copied
    // into that role.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    message->setPalette(secondary);

    QLabel* location = centredLabel(QStringLiteral("Library location: ") + root, QStringLiteral("location"), this);
    QFont caption = location->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    location->setFont(caption);
    location->setPalette(secondary);

    auto* show = new QPushButton(showButtonTitle(), this);
    show->setObjectName(QStringLiteral("showInFileManager"));
    connect(show, &QPushButton::clicked, this, [this] { FileManagerReveal::reveal(m_root); });

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(message);
    column->addWidget(location);
    column->addSpacing(8);
    column->addWidget(show, 0, Qt::AlignHCenter);

    auto* layout = new QHBoxLayout(this);
    layout->addStretch();
    auto* middle = new QVBoxLayout;
    // The spacers above and below share the spare height, which keeps the column vertically
    // centred.
    middle->addStretch();
    middle->addLayout(column);
    middle->addStretch();
    layout->addLayout(middle, 4);
    layout->addStretch();
}

QString LibraryUnavailableView::showButtonTitle()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Show in Finder");
#else
    return QStringLiteral("Show in File Manager");
#endif
}
