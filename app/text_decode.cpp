// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_decode.h"

#include <QStringDecoder>

#include <cstring>

namespace koriva::app {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned
// bytes map to the same control code points, as the system conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromCp1252(const unsigned char* bytes, std::size_t length)
{
    QString out;
    out.reserve(static_cast<qsizetype>(length));
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char b = bytes[i];
        out.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t{b}));
    }
    return out;
}

// A server's line breaks, tabs, escapes and other control codes would break
// the one flowing text of a label (a title that jumps to a second line and is
// cut off below it, or shows boxes); each run of them becomes one blank.
bool breaksTheLine(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

QString withoutControlCodes(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (breaksTheLine(c)) {
            if (!inRun)
                out.append(QLatin1Char(' '));
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

// The second to fourth bytes of a UTF-8 character are 10xxxxxx.
bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The bytes of the UTF-8 character that starts with `lead`; 0 for a byte no
// character starts with.
std::size_t utf8CharacterBytes(char lead)
{
    const auto b = static_cast<unsigned char>(lead);
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

// Where the UTF-8 reading of a text cut at `length` ends: before the last
// character when it starts within the limit and goes on past it, else at the
// limit. Bytes that only look like the rest of a character (Windows-1252's
// 0x80 to 0xBF) move nothing, so they still make the text Windows-1252. The
// text goes on past the cut to its zero, which ends any character.
std::size_t utf8Cut(const char* text, std::size_t length)
{
    std::size_t start = length;
    while (start > 0 && length - start < 3 && isContinuationByte(text[start - 1]))
        --start;
    if (start == 0)
        return length;
    const std::size_t lead = start - 1;
    const std::size_t bytes = utf8CharacterBytes(text[lead]);
    if (bytes <= length - lead)
        return length;
    for (std::size_t i = length; i < lead + bytes; ++i) {
        if (!isContinuationByte(text[i]))
            return length;
    }
    return lead;
}

}  // namespace

QString DecodeServerText(const char* text)
{
    if (text == nullptr)
        return {};
    const std::size_t length = strnlen(text, kMaxShownTextBytes);
    // A text longer than the limit is cut; as UTF-8 it is cut before the
    // character the limit falls into, so that the cut alone never makes it
    // invalid (and shown as Windows-1252).
    const std::size_t utf8Length = length == kMaxShownTextBytes ? utf8Cut(text, length) : length;
    const QByteArrayView bytes(text, static_cast<qsizetype>(utf8Length));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return withoutControlCodes(decoded);
    return withoutControlCodes(fromCp1252(reinterpret_cast<const unsigned char*>(text), length));
}

}  // namespace koriva::app
