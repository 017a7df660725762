/*
 * Shows why Ask AI cannot answer and offers buttons that lead out of that state. Static functions
 * turn the store's availability into a title, a message and a list of button labels, with a
 * separate set for a locked keyring. refresh applies them at construction and on each of three
 * store signals, and press acts on the label of the clicked button. The label text is the button's
 * identity throughout, so the constants serve for display, comparison and dispatch alike.
 */
#include "Features/Ask/AISetupCard.h"

#include "Features/Ask/ClaudeSettingsStore.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// identifierFor and press tell buttons apart by comparing with these strings, so the three must
// stay different from each other and from the useInstead texts.
const QString kCheckAgain = QStringLiteral("Check Again");
const QString kInstall = QStringLiteral("Install Claude Code…");
const QString kAddKey = QStringLiteral("Add OpenRouter Key…");

QString providerName(AIProvider provider)
{
    return provider == AIProvider::openRouter ? QStringLiteral("OpenRouter") : QStringLiteral("Claude Code");
}

QString useInstead(AIProvider provider)
{
    return QStringLiteral("Use %1 Instead").arg(providerName(provider));
}

// The object name does not follow the provider: "Use OpenRouter Instead" and "Use Claude Code
// Instead" both fall through to useOtherProvider.
QString identifierFor(const QString& label)
{
    if (label == kInstall)
        return QStringLiteral("installClaudeCode");
    if (label == kAddKey)
        return QStringLiteral("addOpenRouterKey");
    if (label == kCheckAgain)
        return QStringLiteral("aiCheckAgain");
    return QStringLiteral("useOtherProvider");
}

} // namespace

AISetupCard::AISetupCard(ClaudeSettingsStore& store, bool compact, QWidget* parent)
    : RoundedCard(QPalette::WindowText, 0.1, parent)
    , m_store(store)
    , m_compact(compact)
{
    // Compact mode drops the fill, the margins and the title, leaving the message and the buttons.
    // The hidden title still gets its text from refresh.
    setFilled(!m_compact);
    setObjectName(QStringLiteral("aiSetupCard"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->setContentsMargins(compact ? QMargins() : QMargins(10, 10, 10, 10));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("aiSetupTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_title->setVisible(!compact);
    column->addWidget(m_title);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("aiSetupMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    QPalette secondary = m_message->palette();
    QColor text = secondary.color(QPalette::WindowText);
    text.setAlphaF(0.65f);
    secondary.setColor(QPalette::WindowText, text);
    m_message->setPalette(secondary);
    column->addWidget(m_message);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    column->addLayout(m_buttons);

    // The text and buttons depend on availability, on the keyring lock and on a running check, so
    // a change in any of them runs the same full refresh.
    connect(&m_store, &ClaudeSettingsStore::availabilityChanged, this, &AISetupCard::refresh);
    connect(&m_store, &ClaudeSettingsStore::checkingCLIChanged, this, &AISetupCard::refresh);
    connect(&m_store, &ClaudeSettingsStore::keyringLockedChanged, this, &AISetupCard::refresh);
    refresh();
}

const QUrl& AISetupCard::installURL()
{
    static const QUrl url(QStringLiteral("https://docs.anthropic.com/en/docs/claude-code/setup"));
    return url;
}

QString AISetupCard::title(const AIAvailability& availability)
{
    if (availability.kind == AIAvailability::Kind::unavailable)
        return availability.provider == AIProvider::openRouter ? QStringLiteral("No OpenRouter API key")
                                                               : QStringLiteral("Claude Code wasn't found");
    return QStringLiteral("AI isn't set up");
}

QString AISetupCard::message(const AIAvailability& availability)
{
    // Any kind other than unavailable gets the general text, as in title. The provider-specific
    // texts below take an alternative to mean the other provider is ready to use: OpenRouter
    // chosen with an alternative reads "no API key is saved. You can switch to Claude Code, which
    // is installed."
    if (availability.kind != AIAvailability::Kind::unavailable)
        return QStringLiteral("Ask AI needs either Claude Code (for a Claude subscription) or an OpenRouter API key "
                              "(pay per use). Reading, search, notes and Studies work without it.");
    if (availability.provider == AIProvider::claudeCode) {
        const QString first
            = QStringLiteral("Ask AI is set to answer with Claude Code, but the Claude Code CLI wasn't found.");
        return first
            + (availability.alternative ? QStringLiteral(" You can switch to OpenRouter, which has a key saved.")
                                        : QStringLiteral(" Install it, or add an OpenRouter API key."));
    }
    const QString first = QStringLiteral("Ask AI is set to answer with OpenRouter, but no API key is saved.");
    return first
        + (availability.alternative ? QStringLiteral(" You can switch to Claude Code, which is installed.")
                                    : QStringLiteral(" Add a key, or install Claude Code."));
}

// The first label is the most direct way out and Check Again comes last. With OpenRouter chosen
// and Claude Code as the alternative, the result is Use Claude Code Instead, Add OpenRouter Key…,
// Check Again. Claude Code without an alternative falls through to the general list, which already
// starts with its install button.
QStringList AISetupCard::buttonLabels(const AIAvailability& availability)
{
    if (availability.kind == AIAvailability::Kind::unavailable) {
        const bool openRouter = availability.provider == AIProvider::openRouter;
        if (availability.alternative)
            return { useInstead(*availability.alternative), openRouter ? kAddKey : kInstall, kCheckAgain };
        if (openRouter)
            return { kAddKey, kInstall, kCheckAgain };
    }
    return { kInstall, kAddKey, kCheckAgain };
}

// A locked keyring can coincide with a ready availability, so availability alone does not reveal
// it. The lock matters only while OpenRouter is the provider, because its key is what the keyring
// holds.
bool AISetupCard::showsLockedKeyring(const ClaudeSettingsStore& store)
{
    const AIAvailability availability = store.availability();
    return store.keyringLocked() && availability.kind == AIAvailability::Kind::ready
        && availability.provider == AIProvider::openRouter;
}

// Takes its wording from the keyring error itself, so the card and that error read the same.
QString AISetupCard::lockedTitle()
{
    return OpenRouterError::keyringLocked().errorDescription();
}

QString AISetupCard::lockedMessage()
{
    return QStringLiteral("Ask AI answers with OpenRouter, whose key is saved in the keyring, but the keyring "
                          "stayed locked. Unlock it when asked, or check again.");
}

// Once the CLI is found, switching to it replaces the offer to install it.
QStringList AISetupCard::lockedButtonLabels(bool claudeCodeFound)
{
    if (claudeCodeFound)
        return { useInstead(AIProvider::claudeCode), kAddKey, kCheckAgain };
    return { kAddKey, kInstall, kCheckAgain };
}

void AISetupCard::refresh()
{
    const AIAvailability availability = m_store.availability();
    const bool locked = showsLockedKeyring(m_store);
    // The locked case has to be tested first: availability is ready then, and title() would answer
    // "AI isn't set up".
    m_title->setText(locked ? lockedTitle() : title(availability));
    m_message->setText(locked ? lockedMessage() : message(availability));
    const QStringList labels = locked ? lockedButtonLabels(m_store.cliPath().has_value()) : buttonLabels(availability);
    // Buttons are rebuilt only when the list of labels changes, so a refresh that merely starts or
    // ends a check leaves them, and any keyboard focus on them, in place.
    if (labels != m_shownLabels) {
        // takeAt hands over the layout item but not its widget, so both are deleted here. The
        // trailing stretch is an item without a widget; it goes too and is added again after the
        // new buttons.
        while (QLayoutItem* item = m_buttons->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The old button has just been deleted, and the code after this block uses the pointer
        // whenever it is not null.
        m_checkAgain = nullptr;
        for (const QString& label : labels) {
            auto* button = new QPushButton(label, this);
            button->setObjectName(identifierFor(label));
            // Inside a dialog, Return would otherwise be able to press one of these buttons.
            button->setAutoDefault(false);
            if (!m_compact) {
                QFont small = button->font();
                small.setPointSizeF(small.pointSizeF() * 0.85);
                button->setFont(small);
            }
            // The handler keeps the original label, not the button's current text, so a click
            // still counts as Check Again while the button reads "Checking…".
            connect(button, &QPushButton::clicked, this, [this, label] { press(label); });
            m_buttons->addWidget(button);
            if (label == kCheckAgain)
                m_checkAgain = button;
        }
        m_buttons->addStretch(1);
        m_shownLabels = labels;
    }
    // While a check runs the button shows that it works instead of its text; it stays enabled.
    if (m_checkAgain)
        m_checkAgain->setText(m_store.checkingCLI() ? QStringLiteral("Checking…") : kCheckAgain);
}

void AISetupCard::press(const QString& label)
{
    const AIAvailability availability = m_store.availability();
    if (label == kCheckAgain) {
        m_store.checkAgain();
    } else if (label == kInstall) {
        if (installURL().isValid())
            QDesktopServices::openUrl(installURL());
    } else if (label == kAddKey) {
        // The focus request and the selected tab are stored before the signal, so whoever opens
        // the settings in response finds both already set.
        m_store.setFocusOpenRouterKeyRequest(true);
        QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"))
            .setValue(QStringLiteral("settings.selectedTab"), QStringLiteral("assistant"));
        Q_EMIT settingsRequested();
    } else if (showsLockedKeyring(m_store)) {
        // The remaining label is a useInstead one. In the locked state the provider is OpenRouter
        // and lockedButtonLabels offers just Claude Code, so the target is fixed and the
        // alternative is not consulted.
        m_store.setProvider(AIProvider::claudeCode);
    } else if (availability.alternative) {
        // Outside the locked state the switch goes to the alternative the store reports at the
        // time of the click; without one, nothing happens.
        m_store.setProvider(*availability.alternative);
    }
}
