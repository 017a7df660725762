#pragma once

#include <QButtonGroup>

// The exclusive group behind every segmented control (tabs, panes, providers, modes). Its buttons answer
// assistive technology as they answer the pointer: the press and toggle actions click the segment, so the
// choice goes through the same clicked signals as a click; a plain toggle would check the segment and change
// nothing else.
class SegmentedControl : public QButtonGroup
{
    Q_OBJECT
public:
    explicit SegmentedControl(QObject* parent = nullptr);

    // Adds a segment. Hides the group's own, which cannot be overridden: a segment must be added through this
    // group's type, so that assistive technology gets the segment's element even when it asked for the button
    // before (a new text or check state is announced as the button is set up).
    void addButton(QAbstractButton* button, int id = -1);
};
