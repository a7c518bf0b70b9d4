#include "text_decode.h"

#include <QStringDecoder>

#include <cstring>
#include <utility>

namespace koriva::app {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned
// bytes map to the same control code points, as the system conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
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
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

QString withoutControlCodes(QString text)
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

} // namespace

QString DecodeServerText(const char* text)
{
    if (text == nullptr)
        return {};
    const std::size_t length = strnlen(text, kMaxShownTextBytes);
    // A text longer than the limit is cut; as UTF-8 it is cut before the
    // character the limit falls into, so that the cut alone never makes it
    // invalid (and shown as Windows-1252). The text goes on past the cut
    // (it ends with a zero), so text[length] can be read.
    std::size_t utf8Length = length;
    if (length == kMaxShownTextBytes) {
        for (int back = 0; back < 3 && utf8Length > 0 && isContinuationByte(text[utf8Length]); ++back)
            --utf8Length;
    }
    const QByteArrayView bytes(text, static_cast<qsizetype>(utf8Length));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return withoutControlCodes(std::move(decoded));
    return withoutControlCodes(fromCp1252(reinterpret_cast<const unsigned char*>(text), length));
}

} // namespace koriva::app
