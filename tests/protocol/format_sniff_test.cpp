// SPDX-License-Identifier: GPL-3.0-or-later
// The sniffer sees the first bytes of every body: it must recognise real
// encoder output, read its bitrate, and not be fooled by noise or by text.
#include "protocol/format_sniff.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace koriva::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The build makes these with ffmpeg (tests/protocol/CMakeLists.txt). One that
// is missing or empty is a broken build, never a reason to test less.
std::string fixture_path(const std::string& name)
{
    return std::string(KORIVA_PROTOCOL_FIXTURE_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so the tests assert that the
// result is not empty before they use it.
Bytes read_fixture(const std::string& name)
{
    std::ifstream in(fixture_path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run
// and a failing seed can be repeated.
Bytes random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// give_up_after is the size at which an undecided body turns from NeedMore into Unknown. Tests
// that expect Unknown must therefore hand over at least that many bytes.
SniffResult sniff(const Bytes& b, std::size_t give_up_after = 64 * 1024)
{
    return sniff_audio(b.data(), b.size(), give_up_after);
}

void append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// An MPEG-1 layer III frame of `kbps` at 44100 Hz: the header, then filler.
Bytes mp3_frame(int kbps, bool padding = false)
{
    // The position in this table is the bitrate index written into the header, so the order
    // matters. Entry 0 stands for no fixed rate, which is why the search starts at 1 and an index
    // of 0 afterwards means the rate is not in the table.
    static const int kIndex[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    int index = 0;
    for (int i = 1; i < 15; ++i) {
        if (kIndex[i] == kbps)
            index = i;
    }
    // An ASSERT would not compile here, because it returns nothing and this function returns
    // bytes. After a failure the frame is still built, with index 0.
    EXPECT_NE(index, 0) << kbps;
    // A frame carries 1152 samples, hence 144 = 1152 / 8. At 128 kbit/s this is 417.96, cut to
    // 417, or 418 with padding. The length must agree with the header fields, since the next frame
    // is looked for at that distance.
    const std::size_t length = 144 * static_cast<std::size_t>(kbps) * 1000 / 44100 + (padding ? 1 : 0);
    Bytes f(length, 0x55);
    f[0] = 0xFF;
    f[1] = 0xFB;  // MPEG-1, layer III, no CRC
    // The bitrate index takes the top four bits, the two below stay 0 for 44100 Hz, and bit 1 is
    // the padding flag: 128 kbit/s has index 9, giving 0x90, or 0x92 when padded.
    f[2] = static_cast<std::uint8_t>((index << 4) | (padding ? 2 : 0));
    f[3] = 0x44;  // joint stereo
    return f;
}

// An ADTS AAC-LC frame of `length` bytes, 44100 Hz stereo, one raw block.
Bytes adts_frame(std::size_t length, bool crc = false)
{
    // The length counts the seven header bytes too, so it must be at least 7, and at most 8191 to
    // fit the 13-bit field.
    Bytes f(length, 0x21);
    f[0] = 0xFF;
    // The lowest bit set means no CRC. With crc the flag changes but the frame does not grow, and
    // the bytes where the checksum belongs are plain filler.
    f[1] = crc ? 0xF0 : 0xF1;
    f[2] = static_cast<std::uint8_t>((1 << 6) | (4 << 2) | 0);  // LC, 44100, channels high bit 0
    // The 13-bit length is spread over three bytes: its top two bits here, the middle eight in the
    // next byte and the low three at the top of the one after. A length of 200 gives 0, 25 and 0,
    // so the bytes are 0x80, 0x19 and 0x1F.
    f[3] = static_cast<std::uint8_t>((2 << 6) | ((length >> 11) & 3));
    f[4] = static_cast<std::uint8_t>((length >> 3) & 0xFF);
    f[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F);
    f[6] = 0xFC;
    return f;
}

Bytes text(const std::string& s)
{
    return {s.begin(), s.end()};
}

TEST(SniffRealEncoderOutput, Mp3FramesAsARadioServerRelaysThem)
{
    const Bytes mp3 = read_fixture("cbr128.mp3");
    ASSERT_FALSE(mp3.empty()) << "the ffmpeg fixture " << fixture_path("cbr128.mp3") << " was not made";
    const SniffResult r = sniff(mp3);
    EXPECT_EQ(r.container, Container::Mp3);
    EXPECT_EQ(r.bitrate_kbps, 128u);
    EXPECT_EQ(r.offset, 0u);

    // Joining the stream in the middle of a frame.
    const Bytes mid(mp3.begin() + 1000, mp3.end());
    const SniffResult m = sniff(mid);
    EXPECT_EQ(m.container, Container::Mp3);
    EXPECT_EQ(m.bitrate_kbps, 128u);
    EXPECT_GT(m.offset, 0u);
    // After a cut inside a frame the next header is less than one frame away, and a frame at this
    // rate has at most 418 bytes.
    EXPECT_LT(m.offset, 420u);
}

TEST(SniffRealEncoderOutput, Mp3FileWithTagAndInfoFrame)
{
    const Bytes mp3 = read_fixture("tagged128.mp3");
    ASSERT_FALSE(mp3.empty()) << "the ffmpeg fixture " << fixture_path("tagged128.mp3") << " was not made";
    // Makes sure the fixture really starts with a tag; without one the test would only repeat the
    // plain stream case.
    ASSERT_EQ(mp3[0], 'I');
    const SniffResult r = sniff(mp3);
    EXPECT_EQ(r.container, Container::Mp3);
    EXPECT_EQ(r.bitrate_kbps, 128u);
    // An ID3v2 header alone is 10 bytes, so a smaller offset would point into the tag.
    EXPECT_GE(r.offset, 10u);
}

TEST(SniffRealEncoderOutput, AdtsBitrateFromFrameLengths)
{
    const Bytes aac = read_fixture("aac64.adts");
    ASSERT_FALSE(aac.empty()) << "the ffmpeg fixture " << fixture_path("aac64.adts") << " was not made";
    const SniffResult r = sniff(aac);
    EXPECT_EQ(r.container, Container::Adts);
    EXPECT_EQ(r.offset, 0u);
    // An encoder's rate control wanders around its target.
    EXPECT_GE(r.bitrate_kbps, 48u);
    EXPECT_LE(r.bitrate_kbps, 80u);
    std::printf("ffmpeg aac at 64k sniffed as %u kbit/s over %zu bytes\n", r.bitrate_kbps, aac.size());
}

TEST(SniffRealEncoderOutput, ShortPrefixesNeedMore)
{
    const Bytes mp3 = read_fixture("cbr128.mp3");
    ASSERT_FALSE(mp3.empty()) << "the ffmpeg fixture " << fixture_path("cbr128.mp3") << " was not made";
    // The longest prefixes are about one and two frames of 128 kbit/s, still short of the three
    // whole frames that settle the answer.
    for (std::size_t n : {0, 1, 4, 100, 417, 834}) {
        const Bytes prefix(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(sniff(prefix).container, Container::NeedMore) << n;
    }
}

TEST(SniffFrames, Mp3BitrateIsTheMeanOverTheFramesPresent)
{
    Bytes cbr;
    // Frames 0, 3, 6 and 9 are padded, so lengths of 418 and 417 mix, and the next header is found
    // only if the padding bit is counted.
    for (int i = 0; i < 10; ++i)
        append(cbr, mp3_frame(128, i % 3 == 0));
    const SniffResult r = sniff(cbr);
    EXPECT_EQ(r.container, Container::Mp3);
    EXPECT_EQ(r.bitrate_kbps, 128u);

    Bytes vbr;
    // The four rates add up to 512, and 512 / 4 is 128, although the first frame says 64.
    for (int kbps : {64, 192, 128, 128})
        append(vbr, mp3_frame(kbps));
    EXPECT_EQ(sniff(vbr).bitrate_kbps, 128u);

    // Three whole frames are enough; two are not yet.
    Bytes three;
    for (int i = 0; i < 3; ++i)
        append(three, mp3_frame(128));
    EXPECT_EQ(sniff(three).container, Container::Mp3);
    // The third header is still complete after this; losing just the last byte of its frame is
    // enough to reopen the question.
    three.pop_back();
    EXPECT_EQ(sniff(three).container, Container::NeedMore);
}

TEST(SniffFrames, AdtsBitrateFromLengths)
{
    Bytes aac;
    // Six different lengths adding up to 1200 give the mean of 200 used below, so reading the
    // bitrate from the first frame alone would fail.
    for (std::size_t length : {150, 250, 200, 200, 180, 220})
        append(aac, adts_frame(length));
    const SniffResult r = sniff(aac);
    EXPECT_EQ(r.container, Container::Adts);
    // 200 bytes per 1024 samples at 44100 Hz is 68.9 kbit/s.
    EXPECT_EQ(r.bitrate_kbps, 69u);

    Bytes with_crc;
    for (int i = 0; i < 4; ++i)
        append(with_crc, adts_frame(200, true));
    EXPECT_EQ(sniff(with_crc).container, Container::Adts);
}

TEST(SniffFrames, FramesAfterJunkAreFoundAtTheirOffset)
{
    Bytes b = random_bytes(1500, 7);
    // Both kinds of frame header start with 0xFF. Removing that byte from the junk rules out an
    // accidental header, which is what allows an exact offset to be expected below.
    for (auto& x : b) {
        if (x == 0xFF)
            x = 0xFE;
    }
    for (int i = 0; i < 5; ++i)
        append(b, mp3_frame(128));
    const SniffResult r = sniff(b);
    EXPECT_EQ(r.container, Container::Mp3);
    EXPECT_EQ(r.offset, 1500u);
}

TEST(SniffFrames, AStraySyncWordInNoiseIsNotMp3)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Bytes b = random_bytes(64 * 1024, seed);
        // A valid header with noise where the next one should be.
        const Bytes frame = mp3_frame(128);
        // Only the four header bytes are copied. They announce a frame of 417 bytes, so the next
        // header would have to be at 5417, where the noise goes on.
        std::copy(frame.begin(), frame.begin() + 4, b.begin() + 5000);
        const SniffResult r = sniff(b);
        EXPECT_EQ(r.container, Container::Unknown) << seed;
    }
}

TEST(SniffFrames, RandomBytesAreUnknown)
{
    for (unsigned seed = 100; seed < 150; ++seed)
        EXPECT_EQ(sniff(random_bytes(64 * 1024, seed)).container, Container::Unknown) << seed;
    // Under the limit the answer is still open.
    EXPECT_EQ(sniff(random_bytes(64 * 1024 - 1, 3)).container, Container::NeedMore);
    // The same number of bytes would still be open under the default limit. Reaching the limit
    // given by the caller is what makes the answer final.
    EXPECT_EQ(sniff(random_bytes(1000, 3), 1000).container, Container::Unknown);
}

TEST(SniffContainers, OggFlacAndText)
{
    struct Case {
        Bytes bytes;
        Container container;
    };
    // The explicit length of 6 keeps the NUL and the byte after it, which a plain C string would
    // lose.
    Bytes ogg = text(std::string("OggS\0\x02", 6));
    ogg.resize(200, 0);
    Bytes flac = text("fLaC");
    // 42 bytes is the marker (4), one block header (4) and the 34-byte stream information block,
    // here all zeros.
    flac.resize(42, 0);
    // The text rows cover leading blanks and a byte order mark before the first sign. The later
    // rows are prefixes that could still become several things: a lone "<html>" is too short to be
    // called text, and a single 0xFF may begin a frame.
    const Case cases[] = {
        {ogg, Container::Ogg},
        {flac, Container::Flac},
        {text("<!DOCTYPE html><html><head><title>404</title></head></html>"), Container::Text},
        {text("\r\n  <html>\n<body>Station is offline</body></html>"), Container::Text},
        {text(R"(<?xml version="1.0"?><error>nope</error>)"), Container::Text},
        {text("\xEF\xBB\xBF{\"error\": \"mount not found\", \"code\": 404}"), Container::Text},
        {text(R"([{"title": "a"}, {"title": "b"}])"), Container::Text},
        {text("<html>"), Container::NeedMore},
        {text("    "), Container::NeedMore},
        {text("Ogg"), Container::NeedMore},
        {text("fLa"), Container::NeedMore},
        {text("ID3\x04"), Container::NeedMore},
        {Bytes{0xFF}, Container::NeedMore},
        {Bytes{}, Container::NeedMore},
    };
    for (const Case& c : cases) {
        const std::string shown(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(sniff(c.bytes).container, c.container) << shown.substr(0, 30);
    }
}

TEST(SniffContainers, TextLookalikesWithBinaryAreNotText)
{
    Bytes b = text("<\x01\x02\x03");
    append(b, random_bytes(64 * 1024, 9));
    // Only Text is ruled out, here and in the next check, so NeedMore and Unknown would both pass.
    // The second input has no binary in it: its "<" is followed by a space and so opens no tag.
    EXPECT_NE(sniff(b).container, Container::Text);
    EXPECT_NE(sniff(text("< 3 is less than four, says this long line")).container, Container::Text);
}

}  // namespace
}  // namespace koriva::protocol
