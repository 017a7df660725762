#pragma once

class QLineEdit;

namespace SearchField {

// Shows the field's clear button and names it for assistive technology, which otherwise finds an unnamed
// button beside every search field.
void enableClearButton(QLineEdit* field);

} // namespace SearchField
