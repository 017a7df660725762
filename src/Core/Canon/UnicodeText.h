#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// Text services shared by the canon's key form, the title matcher and the reference parser.
namespace UnicodeText {

// Lower case with the default Unicode mapping (en_US has no tailoring of its own), accents and other
// diacritical marks removed.
QString foldCaseAndDiacritics(QStringView text);

// Unicode Alphabetic property.
bool isLetter(char32_t codePoint);
// A Unicode numeric type other than none.
bool isNumber(char32_t codePoint);

// One user-perceived character: its text and its first code point.
struct Character
{
    QStringView text;
    char32_t first = 0;
};
std::vector<Character> characters(QStringView text);

// The parts of a folded text between characters that are neither letters nor numbers.
std::vector<QStringView> letterAndNumberRuns(QStringView text);

// Each user-perceived character as one value: the code point when it stands alone, else a value above
// the Unicode range that stands for the whole cluster. Equal characters give equal values.
std::vector<char32_t> characterCodes(QStringView text);

} // namespace UnicodeText
