/*
 * Shows a SaveStudyFlow as a dialog with a stack of pages, of which the flow's phase picks one.
 * Input is written to the flow as it happens, and the flow's signals come back to methods that
 * refresh the widgets; comparing texts or blocking signals there ends the round trip. The buttons
 * only ask the controller to convert, send answers or save, and the page changes when the flow's
 * phase does. The pages must be built before the first refresh, since showPhase touches widgets on
 * several of them whatever the phase.
 */
#include "Features/Studies/SaveStudySheet.h"

#include "Core/ClaudeBridge/ClaudeWorkspace.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderView.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/StudiesController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A button's text shows "&" itself rather than marking a shortcut.
QString literal(QString text)
{
    // "Q & A" becomes "Q && A", which the button draws as "Q & A".
    return text.replace(u'&', QStringLiteral("&&"));
}

// A QLabel guesses by default whether its text is rich text. Questions and error messages come
// from outside this class, so the format is fixed to show any markup as typed.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The scale multiplies the parent's font size, so 0.85 turns 10 points into 8.5. The palette role,
// rather than a fixed colour, lets the text follow the theme.
QLabel* secondaryLabel(const QString& text, QWidget* parent, qreal scale = 1.0)
{
    QLabel* label = plainLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
}

QPlainTextEdit* editor(int height, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setFixedHeight(height);
    // Tab moves on to the next field instead of typing a tab character, so the form can be filled
    // in from the keyboard.
    edit->setTabChangesFocus(true);
    return edit;
}

// Sets an editor's text only when it differs, so typing keeps its cursor.
void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}
void showText(QPlainTextEdit* field, const QString& text)
{
    // setPlainText would also clear the undo history. It emits textChanged too, so the text is
    // written to the flow again, where the setter stops an equal value.
    if (field->toPlainText() != text)
        field->setPlainText(text);
}

// A click on the question's text ticks its box.
class TogglingLabel : public QLabel
{
public:
    // The label keeps a bare pointer to the box, so the box must live as long as the label can be
    // clicked; buildChoose gives both the same parent.
    TogglingLabel(const QString& text, QCheckBox* box, QWidget* parent)
        : QLabel(text, parent)
        , m_box(box)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        // Two lines at most.
        setMaximumHeight(2 * fontMetrics().lineSpacing() + 2);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Only a release inside the label counts, so a press can still be taken back by dragging
        // away. click() acts like a click on the box itself, so toggled follows and the flow is
        // updated.
        if (rect().contains(event->position().toPoint()))
            m_box->click();
    }

private:
    QCheckBox* m_box;
};

} // namespace

SaveStudySheet::SaveStudySheet(StudiesController* studies, SaveStudyFlow* flow, ReaderSettingsStore* readerSettings,
    StudyViewer::Factory viewers, QWidget* parent)
    : QDialog(parent)
    , m_studies(studies)
    , m_flow(flow)
    , m_readerSettings(readerSettings)
    , m_viewer(StudyViewer::make(viewers))
{
    setObjectName(QStringLiteral("saveStudySheet"));
    setFixedWidth(kWidth);
    setMinimumHeight(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    // Ties the dialog's minimum and maximum size to its contents, so it follows the page shown.
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    const bool editing = flow->editingStudyId().has_value();
    m_header = plainLabel(editing ? QStringLiteral("Edit Study") : QStringLiteral("Save as Study"), this);
    m_header->setObjectName(QStringLiteral("sheetHeader"));
    QFont headerFont = m_header->font();
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.4);
    headerFont.setBold(true);
    m_header->setFont(headerFont);
    setWindowTitle(m_header->text());
    column->addWidget(m_header);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("phases"));
    // showPhase picks pages by pointer, so the order here carries no meaning. buildReview puts the
    // viewer's widget into its page and so needs m_viewer, which the initialiser list has already
    // set.
    m_pages->addWidget(buildChoose());
    m_pages->addWidget(buildConverting());
    m_pages->addWidget(buildClarify());
    m_pages->addWidget(buildReview());
    m_pages->addWidget(buildFailed());
    column->addWidget(m_pages);

    connect(flow, &SaveStudyFlow::phaseChanged, this, &SaveStudySheet::showPhase);
    connect(flow, &SaveStudyFlow::saveErrorChanged, this, &SaveStudySheet::showPhase);
    connect(flow, &SaveStudyFlow::questionsChanged, this, &SaveStudySheet::rebuildQuestions);
    connect(flow, &SaveStudyFlow::answersChanged, this, &SaveStudySheet::showAnswers);
    // The six signals have the same type and so fit in one list. showFields compares every field,
    // which leaves the unchanged ones alone.
    for (auto signal : { &SaveStudyFlow::titleChanged, &SaveStudyFlow::questionChanged, &SaveStudyFlow::answerChanged,
             &SaveStudyFlow::notesChanged, &SaveStudyFlow::refsTextChanged, &SaveStudyFlow::tagsTextChanged })
        connect(flow, signal, this, &SaveStudySheet::showFields);
    // Nothing has been signalled yet, so the widgets are filled by hand once. showPhase goes last
    // because it fits the dialog to contents that must already be there.
    rebuildQuestions();
    showFields();
    showPhase();
}

SaveStudySheet::~SaveStudySheet() = default;

// Puts the optional widget on the left and the buttons on the right, in the order given.
QLayout* SaveStudySheet::buttonRow(QWidget* leading, const QList<QPushButton*>& buttons)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    if (leading)
        row->addWidget(leading);
    row->addStretch(1);
    for (QPushButton* button : buttons) {
        // Push buttons in a dialog are auto-default, so one with the focus would take the Return
        // key. Turning that off leaves the choice to setDefault in showPhase.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    return row;
}

QWidget* SaveStudySheet::buildChoose()
{
    m_choosePage = new QWidget(this);
    m_choosePage->setObjectName(QStringLiteral("choosePage"));
    auto* column = new QVBoxLayout(m_choosePage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(secondaryLabel(QStringLiteral("Which exchanges should the Study cover?"), m_choosePage));
    auto* scroll = new QScrollArea(m_choosePage);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(240);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its check boxes take the keys and scroll themselves into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QWidget(scroll);
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(6);
    // The rows are made once, as the flow offers no way to change its transcript; only the ticks
    // need refreshing later.
    for (const AskExchange& exchange : m_flow->transcript()) {
        // idx counts from 0, so the exchange with idx 0 is shown as "1. " and its question.
        const QString text = QString::number(exchange.idx + 1) + QStringLiteral(". ") + exchange.question;
        auto* row = new QHBoxLayout();
        auto* box = new QCheckBox(rows);
        box->setObjectName(QStringLiteral("exchange-") + exchange.id);
        box->setAccessibleName(text);
        // Set before the connection below, so the initial ticks are not reported as choices.
        box->setChecked(m_flow->selectedIds().contains(exchange.id));
        row->addWidget(box, 0, Qt::AlignTop);
        row->addWidget(new TogglingLabel(text, box, rows), 1);
        rowColumn->addLayout(row);
        const QString id = exchange.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (m_flow)
                m_flow->setSelected(id, on);
        });
        // Follows selections made elsewhere. After the user's own click the box already has this
        // state, so setChecked emits nothing and the loop ends. With the box as context, the
        // connection goes when the box does.
        connect(m_flow, &SaveStudyFlow::selectedIdsChanged, box, [this, box, id] {
            if (m_flow)
                box->setChecked(m_flow->selectedIds().contains(id));
        });
    }
    scroll->setWidget(rows);
    // As tall as the rows, up to 240 points; more rows scroll.
    scroll->setFixedHeight(std::min(240, rows->sizeHint().height() + 2 * scroll->frameWidth()));
    column->addWidget(scroll);
    column->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_choosePage);
    m_continue = new QPushButton(QStringLiteral("Continue"), m_choosePage);
    m_continue->setObjectName(QStringLiteral("continue"));
    column->addLayout(buttonRow(nullptr, { cancel, m_continue }));
    connect(cancel, &QPushButton::clicked, this, &SaveStudySheet::reject);
    // Only starts the conversion. The page stays until the flow reports a new phase.
    connect(m_continue, &QPushButton::clicked, this, [this] {
        if (m_studies && m_flow)
            m_studies->convert(m_flow);
    });
    // The phase stays the same here, but showPhase also works out whether Continue is enabled,
    // which depends on the selection.
    connect(m_flow, &SaveStudyFlow::selectedIdsChanged, this, &SaveStudySheet::showPhase);
    return m_choosePage;
}

// This page has no button of its own; pressing Escape still reaches reject(), which can cancel the
// flow.
QWidget* SaveStudySheet::buildConverting()
{
    m_convertingPage = new QWidget(this);
    m_convertingPage->setObjectName(QStringLiteral("convertingPage"));
    m_convertingPage->setMinimumHeight(200);
    auto* column = new QVBoxLayout(m_convertingPage);
    column->setSpacing(10);
    column->addStretch(1);
    auto* spinner = new QProgressBar(m_convertingPage);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(
        secondaryLabel(
            QStringLiteral("The AI is rewriting the exchange as a standalone question and answer…"), m_convertingPage),
        0, Qt::AlignHCenter);
    column->addStretch(1);
    return m_convertingPage;
}

QWidget* SaveStudySheet::buildClarify()
{
    m_clarifyPage = new QWidget(this);
    m_clarifyPage->setObjectName(QStringLiteral("clarifyPage"));
    auto* column = new QVBoxLayout(m_clarifyPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(secondaryLabel(QStringLiteral("The AI needs a little more information:"), m_clarifyPage));
    auto* questions = new QWidget(m_clarifyPage);
    // Only the empty column is made here; rebuildQuestions fills it whenever the flow's questions
    // change.
    m_questionRows = new QVBoxLayout(questions);
    m_questionRows->setContentsMargins(0, 0, 0, 0);
    m_questionRows->setSpacing(10);
    column->addWidget(questions);
    column->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_clarifyPage);
    m_sendAnswers = new QPushButton(QStringLiteral("Send Answers"), m_clarifyPage);
    m_sendAnswers->setObjectName(QStringLiteral("sendAnswers"));
    column->addLayout(buttonRow(nullptr, { cancel, m_sendAnswers }));
    connect(cancel, &QPushButton::clicked, this, &SaveStudySheet::reject);
    connect(m_sendAnswers, &QPushButton::clicked, this, [this] {
        if (m_studies && m_flow)
            m_studies->sendAnswers(m_flow);
    });
    return m_clarifyPage;
}

// Replaces the rows completely, so text not yet stored in the flow would be lost. The fields write
// each edit to the flow at once, and the new rows take their answers from there.
void SaveStudySheet::rebuildQuestions()
{
    while (QLayoutItem* item = m_questionRows->takeAt(0)) {
        // takeAt hands over only the layout item, so the widget is deleted separately. It goes at
        // once rather than later, because showAnswers searches the page's children and would still
        // find the old fields.
        delete item->widget();
        delete item;
    }
    int number = 0;
    for (const StudyReply::Question& question : m_flow->questions()) {
        auto* block = new QWidget(m_clarifyPage);
        // The number is increased after use, so the first block is "question-0".
        block->setObjectName(QStringLiteral("question-%1").arg(number++));
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        QLabel* text = plainLabel(question.text, block);
        text->setWordWrap(true);
        QFont headline = text->font();
        headline.setWeight(QFont::DemiBold);
        text->setFont(headline);
        column->addWidget(text);
        const QString id = question.id;
        // A question without options gets a free text field; otherwise each option becomes a radio
        // button.
        if (question.options.isEmpty()) {
            auto* field = new QLineEdit(block);
            field->setPlaceholderText(QStringLiteral("Answer"));
            field->setAccessibleName(question.text);
            // Records which question the field answers, as showAnswers finds the fields by
            // searching the page.
            field->setProperty("questionId", id);
            field->setText(m_flow->answerFor(id));
            // textEdited fires only for the user's typing, so text set by showAnswers does not
            // come back as an answer.
            connect(field, &QLineEdit::textEdited, this, [this, id](const QString& value) {
                if (m_flow)
                    m_flow->setAnswerFor(id, value);
            });
            column->addWidget(field);
        } else {
            // The group is a child of the block, so it is deleted with the row and showAnswers can
            // find it. It also keeps one question's buttons from unticking another's.
            auto* group = new QButtonGroup(block);
            group->setProperty("questionId", id);
            for (const QString& option : question.options) {
                auto* radio = new QRadioButton(literal(option), block);
                // The button's text has its "&" doubled, so the original option is kept here for
                // comparing with the stored answer.
                radio->setProperty("option", option);
                group->addButton(radio);
                column->addWidget(radio);
                // Choosing another option also toggles the old one off; only the button that turns
                // on sets the answer.
                connect(radio, &QRadioButton::toggled, this, [this, id, option](bool on) {
                    if (on && m_flow)
                        m_flow->setAnswerFor(id, option);
                });
            }
        }
        m_questionRows->addWidget(block);
    }
    showAnswers();
}

// Brings the fields and radio buttons in line with the flow's answers. It runs after each change
// of an answer, including one just typed, and so must not disturb a field that already matches.
void SaveStudySheet::showAnswers()
{
    for (QLineEdit* field : m_clarifyPage->findChildren<QLineEdit*>()) {
        const QString id = field->property("questionId").toString();
        showText(field, m_flow->answerFor(id));
    }
    for (QButtonGroup* group : m_clarifyPage->findChildren<QButtonGroup*>()) {
        const QString answer = m_flow->answerFor(group->property("questionId").toString());
        // An answer that is none of the options shows no choice.
        group->setExclusive(false);
        // An exclusive group does not let its ticked button be cleared, hence the switch around
        // this loop. With options "A" and "B" and a stored answer "C", both end up clear.
        for (QAbstractButton* button : group->buttons()) {
            // Without the blocker, ticking a button would report an answer to the flow while that
            // answer is being shown.
            const QSignalBlocker blocker(button);
            button->setChecked(button->property("option").toString() == answer);
        }
        group->setExclusive(true);
    }
}

// Builds the form used for both reviewing a new Study and editing a stored one. It leaves the
// fields empty, as the constructor calls showFields afterwards.
QWidget* SaveStudySheet::buildReview()
{
    m_reviewPage = new QWidget(this);
    m_reviewPage->setObjectName(QStringLiteral("reviewPage"));
    auto* column = new QVBoxLayout(m_reviewPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_title = new QLineEdit(m_reviewPage);
    m_title->setObjectName(QStringLiteral("studyTitle"));
    m_title->setPlaceholderText(QStringLiteral("Title"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    column->addWidget(secondaryLabel(QStringLiteral("Question"), m_reviewPage, 0.85));
    m_question = editor(54, m_reviewPage);
    m_question->setObjectName(QStringLiteral("studyQuestion"));
    column->addWidget(m_question);

    auto* answerRow = new QHBoxLayout();
    answerRow->addWidget(secondaryLabel(QStringLiteral("Answer"), m_reviewPage, 0.85));
    answerRow->addStretch(1);
    m_edit = new QPushButton(QStringLiteral("Edit"), m_reviewPage);
    m_edit->setObjectName(QStringLiteral("modeEdit"));
    m_preview = new QPushButton(QStringLiteral("Preview"), m_reviewPage);
    m_preview->setObjectName(QStringLiteral("modePreview"));
    auto* mode = new SegmentedControl(m_reviewPage);
    for (QPushButton* button : { m_edit, m_preview }) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setFixedWidth(70);
        mode->addButton(button);
        answerRow->addWidget(button);
    }
    // Matches the editor being page 0 of the answer area and so the one shown first.
    m_edit->setChecked(true);
    column->addLayout(answerRow);
    m_answerArea = new QStackedWidget(m_reviewPage);
    m_answerArea->setFixedHeight(220);
    m_answer = new QPlainTextEdit(m_answerArea);
    m_answer->setObjectName(QStringLiteral("studyAnswer"));
    m_answer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_answer->setTabChangesFocus(true);
    // The order matters: setPreviewAnswer shows index 0 for editing and index 1 for the preview.
    m_answerArea->addWidget(m_answer);
    m_answerArea->addWidget(m_viewer->widget());
    column->addWidget(m_answerArea);

    auto* fields = new QHBoxLayout();
    auto* refsColumn = new QVBoxLayout();
    refsColumn->addWidget(secondaryLabel(QStringLiteral("Linked passages"), m_reviewPage, 0.85));
    m_refs = new QLineEdit(m_reviewPage);
    m_refs->setObjectName(QStringLiteral("studyRefs"));
    m_refs->setPlaceholderText(QStringLiteral("e.g. 1 Kings 3, 1 Kings 2:10-12"));
    refsColumn->addWidget(m_refs);
    auto* tagsColumn = new QVBoxLayout();
    tagsColumn->addWidget(secondaryLabel(QStringLiteral("Tags"), m_reviewPage, 0.85));
    m_tags = new QLineEdit(m_reviewPage);
    m_tags->setObjectName(QStringLiteral("studyTags"));
    m_tags->setPlaceholderText(QStringLiteral("kings, chronology"));
    m_tags->setFixedWidth(220);
    tagsColumn->addWidget(m_tags);
    fields->addLayout(refsColumn, 1);
    fields->addLayout(tagsColumn);
    column->addLayout(fields);
    column->addWidget(secondaryLabel(QStringLiteral("My notes"), m_reviewPage, 0.85));
    m_notes = editor(70, m_reviewPage);
    m_notes->setObjectName(QStringLiteral("studyNotes"));
    column->addWidget(m_notes);

    // Empty for now; showPhase fills it and hides it while there is no error to show.
    m_saveError = plainLabel(QString(), m_reviewPage);
    m_saveError->setObjectName(QStringLiteral("saveError"));
    m_saveError->setWordWrap(true);
    m_saveError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_saveError->setStyleSheet(QStringLiteral("color: #d70015;"));
    column->addWidget(m_saveError);

    // A busy bar at the left end of the button row, visible only in the saving phase.
    m_saving = new QProgressBar(m_reviewPage);
    m_saving->setObjectName(QStringLiteral("savingIndicator"));
    m_saving->setRange(0, 0);
    m_saving->setTextVisible(false);
    m_saving->setFixedSize(60, 10);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_reviewPage);
    cancel->setObjectName(QStringLiteral("reviewCancel"));
    m_saveStudy = new QPushButton(QStringLiteral("Save Study"), m_reviewPage);
    m_saveStudy->setObjectName(QStringLiteral("saveStudy"));
    column->addLayout(buttonRow(m_saving, { cancel, m_saveStudy }));

    // Line edits have textEdited, which leaves out text set by code, so showFields causes no write
    // here.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_flow)
            m_flow->setTitle(text);
    });
    connect(m_refs, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_flow)
            m_flow->setRefsText(text);
    });
    connect(m_tags, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_flow)
            m_flow->setTagsText(text);
    });
    // QPlainTextEdit has no signal for the user's edits alone, so text set by showFields also
    // arrives here. The flow's setter ignores a value it already has.
    connect(m_question, &QPlainTextEdit::textChanged, this, [this] {
        if (m_flow)
            m_flow->setQuestion(m_question->toPlainText());
    });
    connect(m_answer, &QPlainTextEdit::textChanged, this, [this] {
        if (m_flow)
            m_flow->setAnswer(m_answer->toPlainText());
    });
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (m_flow)
            m_flow->setNotes(m_notes->toPlainText());
    });
    connect(m_edit, &QPushButton::clicked, this, [this] { setPreviewAnswer(false); });
    connect(m_preview, &QPushButton::clicked, this, [this] { setPreviewAnswer(true); });
    connect(cancel, &QPushButton::clicked, this, &SaveStudySheet::reject);
    // Repeats the test that enables the button, so a click that arrives once the answer or the
    // phase no longer allows saving does nothing.
    connect(m_saveStudy, &QPushButton::clicked, this, [this] {
        if (m_studies && m_flow && SaveStudyControls::saveStudyEnabled(m_flow->answer(), m_flow->phase()))
            m_studies->save(m_flow);
    });
    return m_reviewPage;
}

QWidget* SaveStudySheet::buildFailed()
{
    m_failedPage = new QWidget(this);
    m_failedPage->setObjectName(QStringLiteral("failedPage"));
    auto* column = new QVBoxLayout(m_failedPage);
    column->setContentsMargins(0, 0, 0, 0);
    m_failure = plainLabel(QString(), m_failedPage);
    m_failure->setObjectName(QStringLiteral("failureMessage"));
    m_failure->setWordWrap(true);
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failure->setStyleSheet(QStringLiteral("color: #d70015;"));
    column->addWidget(m_failure);
    column->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_failedPage);
    m_tryAgain = new QPushButton(QStringLiteral("Try Again"), m_failedPage);
    m_tryAgain->setObjectName(QStringLiteral("tryAgain"));
    // Only a flow made from a conversation has a session. An Edit Study has nothing to convert
    // again, so it offers only Cancel.
    m_tryAgain->setVisible(m_flow->session().has_value());
    column->addLayout(buttonRow(nullptr, { cancel, m_tryAgain }));
    connect(cancel, &QPushButton::clicked, this, &SaveStudySheet::reject);
    // Starts the same conversion as Continue; the flow still holds the selection, so the user need
    // not choose again.
    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        if (m_studies && m_flow)
            m_studies->convert(m_flow);
    });
    return m_failedPage;
}

// Refreshes everything that depends on the phase. Changes of the save error and the selection lead
// here as well, so it must be harmless to run again within the same phase.
void SaveStudySheet::showPhase()
{
    if (!m_flow)
        return;
    const SaveStudyPhase phase = m_flow->phase();
    QWidget* page = nullptr;
    // Stays null while converting and after a failure, so Return then has no default button to
    // press.
    QPushButton* main = nullptr;
    switch (phase) {
    case SaveStudyPhase::choose:
        page = m_choosePage;
        main = m_continue;
        break;
    case SaveStudyPhase::converting:
        page = m_convertingPage;
        break;
    case SaveStudyPhase::clarify:
        page = m_clarifyPage;
        main = m_sendAnswers;
        break;
    // Saving keeps the review page, so the form stays in view while the save runs and an error can
    // appear above its buttons.
    case SaveStudyPhase::review:
    case SaveStudyPhase::saving:
        page = m_reviewPage;
        main = m_saveStudy;
        break;
    case SaveStudyPhase::failed:
        page = m_failedPage;
        break;
    }
    m_pages->setCurrentWidget(page);
    // Return presses the phase's main button, and nothing while it is disabled.
    for (QPushButton* button : { m_continue, m_sendAnswers, m_saveStudy })
        button->setDefault(button == main);
    // Set on every call, whichever page is shown, so the button is right when its page appears.
    m_continue->setEnabled(SaveStudyControls::continueEnabled(m_flow->selectedIds()));
    m_saveStudy->setEnabled(SaveStudyControls::saveStudyEnabled(m_flow->answer(), phase));
    m_saving->setVisible(phase == SaveStudyPhase::saving);
    m_saveError->setText(m_flow->saveError());
    m_saveError->setVisible(!m_flow->saveError().isEmpty());
    m_failure->setText(m_flow->failureMessage());
    // The answer may have changed since the preview was last drawn, for example through a new
    // conversion, so it is drawn again.
    if (page == m_reviewPage && m_previewAnswer)
        renderPreview();
    // The stack is as tall as the page shown, not as its tallest page.
    for (int i = 0; i < m_pages->count(); ++i)
        m_pages->widget(i)->setSizePolicy(
            QSizePolicy::Preferred, m_pages->widget(i) == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // Must follow the size policies: ignored pages no longer count towards the stack's size hint,
    // so the dialog can shrink from the tall review form to a short page.
    adjustSize();
}

// Copies the flow's text into the widgets after any one field changes. A field being typed in
// already matches and keeps its cursor.
void SaveStudySheet::showFields()
{
    if (!m_flow)
        return;
    showText(m_title, m_flow->title());
    showText(m_question, m_flow->question());
    showText(m_answer, m_flow->answer());
    showText(m_refs, m_flow->refsText());
    showText(m_tags, m_flow->tagsText());
    showText(m_notes, m_flow->notes());
    // An edit of the answer signals no phase change, so showPhase does not run and Save has to be
    // enabled or disabled here.
    m_saveStudy->setEnabled(SaveStudyControls::saveStudyEnabled(m_flow->answer(), m_flow->phase()));
}

void SaveStudySheet::setPreviewAnswer(bool preview)
{
    // Set even when the mode stays the same: clicking the button that is already checked may have
    // unchecked it, and this checks it again. setChecked emits no clicked, so the handlers do not
    // run again.
    m_edit->setChecked(!preview);
    m_preview->setChecked(preview);
    m_answerArea->setCurrentIndex(preview ? 1 : 0);
    // The preview is drawn only on a real switch to it; repeated clicks on Preview stop here.
    if (m_previewAnswer == preview)
        return;
    m_previewAnswer = preview;
    if (preview)
        renderPreview();
}

// Gives the folder against which relative links in the answer resolve. There is none for an Edit
// Study, which has no session, or for a session id that fails the check; the check comes first
// because the id becomes part of a path.
std::optional<QUrl> SaveStudySheet::previewBaseUrl(const SaveStudyFlow& flow, const AppPaths& paths)
{
    if (!flow.session() || !ClaudeWorkspace::checkSessionId(flow.session()->id))
        return std::nullopt;
    // With the workspace at /data/ws and an accepted id abc, this gives /data/ws/sessions/abc/.
    // Without the closing slash, a relative link would resolve beside the folder instead of inside
    // it.
    const QString folder
        = QDir(paths.claudeWorkspaceDir()).filePath(QStringLiteral("sessions/") + flow.session()->id) + u'/';
    return QUrl::fromLocalFile(folder);
}

void SaveStudySheet::renderPreview()
{
    if (!m_flow || !m_studies)
        return;
    // Without a settings store, the preview falls back to default reader settings.
    const ReaderSettings settings = m_readerSettings ? m_readerSettings->settings() : ReaderSettings();
    // The theme is worked out again for each drawing, so a change of reader theme or system
    // colours shows the next time the preview is drawn.
    m_viewer->setup(settings.theme(ReaderView::systemColorScheme()), false);
    m_viewer->renderMarkdown(
        m_flow->answer(), previewBaseUrl(*m_flow, m_studies->paths()), QString::fromUtf8(kPlaceholder));
}

// The Cancel buttons and the Escape key end up here. The dialog closes whether or not there was a
// flow to cancel.
void SaveStudySheet::reject()
{
    // Cancels only while the controller still works on this sheet's flow, so closing an old sheet
    // cannot end a newer flow.
    if (m_studies && m_flow && m_studies->flow() == m_flow)
        m_studies->cancelFlow();
    QDialog::reject();
}
