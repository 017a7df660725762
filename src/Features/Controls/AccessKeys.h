#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Access keys for menu items whose texts are not known until run time (versions, a row's actions): each text
// gets the first free letter or digit that starts one of its words, else any free one in it, so Alt and the
// key reach every item; a text with none left free gets no key. A "&" of the text itself stays text.
namespace AccessKeys {

// The texts in order, each with its access key marked; `taken` holds keys already used in the same menu.
QStringList assign(const QStringList& texts, QSet<QChar> taken = {});

// The key a menu text marks, lower case; null when it marks none.
QChar keyOf(const QString& text);

} // namespace AccessKeys
