// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder on each container and codec a station may send, made by the
// real ffmpeg: every one comes out as 44100 Hz stereo with its tone intact,
// also when the rate and channel count change in the middle of a stream.
#include "decode/decoder.h"
#include "protocol/format_sniff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace koriva::audio {
namespace {

using protocol::Container;

constexpr const char* kStereoTone = "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):d=1.5";
constexpr const char* kMonoTone = "aevalsrc=0.5*sin(2*PI*440*t):d=1.5";
// The rig's station tones, for 3 s.
constexpr const char* kStationTones = "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*880*t):d=3";

// 1.5 s of a 440 Hz sine at amplitude 0.5 in every channel.
std::vector<std::uint8_t> encode(const std::string& name, const std::string& args, const char* source = kStereoTone)
{
    // The process id keeps the names of two runs apart (another build, or
    // another user whose files in /tmp this one may not overwrite).
    const std::string path = ::testing::TempDir() + "engine_decoder_" + std::to_string(::getpid()) + "_" + name;
    const std::string command = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i '") + source +
                                "' " + args + " '" + path + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return bytes;
}

// Decodes `bytes` whole. Checks on the way that every sound comes with the
// place of its packet among the bytes read, moving only forward.
std::vector<float> decodeAll(Container container, const std::vector<std::uint8_t>& bytes)
{
    std::size_t pos = 0;
    std::int64_t last_position = -1;
    Decoder decoder(
        container,
        [&](std::uint8_t* out, int size) {
            // Small, uneven pieces, as the download buffer hands them over.
            const auto n = std::min<std::size_t>({static_cast<std::size_t>(size), 1000, bytes.size() - pos});
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), n, out);
            pos += n;
            return static_cast<int>(n);
        },
        44100);
    std::vector<float> pcm;
    const Decoder::FrameSink sink = [&](const float* frames, std::size_t count) {
        const std::int64_t position = decoder.packet_position();
        EXPECT_GE(position, last_position);
        EXPECT_LT(position, static_cast<std::int64_t>(pos));
        last_position = position;
        pcm.insert(pcm.end(), frames, frames + count * 2);
    };
    if (!decoder.open())
        return pcm;
    while (decoder.step(sink)) {
    }
    decoder.flush(sink);
    return pcm;
}

// Amplitude of `hz` in one channel of frames [from, to).
double tone(const std::vector<float>& pcm, int channel, double hz, std::size_t from, std::size_t to)
{
    double re = 0;
    double im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0;
        re += pcm[i * 2 + static_cast<std::size_t>(channel)] * std::cos(phase);
        im += pcm[i * 2 + static_cast<std::size_t>(channel)] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

struct Format {
    const char* name;
    const char* ffmpegArgs;
    Container container;
    const char* source = kStereoTone;
};

const Format kFormats[] = {
    {"mp3", "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -f mp3", Container::Mp3},
    {"mp2", "-ac 2 -ar 48000 -c:a mp2 -b:a 192k -f mp2", Container::Mp3},
    {"adts", "-ac 2 -ar 44100 -c:a aac -b:a 64k -f adts", Container::Adts},
    {"adts_mono_22k", "-ar 22050 -c:a aac -b:a 48k -f adts", Container::Adts, kMonoTone},
    {"vorbis", "-ac 2 -ar 44100 -c:a libvorbis -f ogg", Container::Ogg},
    {"opus_mono_48k", "-ar 48000 -c:a libopus -f ogg", Container::Ogg, kMonoTone},
    {"flac_22k", "-ac 2 -ar 22050 -c:a flac -f flac", Container::Flac},
};

class DecoderFormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(DecoderFormatTest, GivesTheToneAt44100Stereo)
{
    const Format& f = GetParam();
    const std::vector<std::uint8_t> bytes = encode(f.name, f.ffmpegArgs, f.source);
    ASSERT_FALSE(bytes.empty()) << "ffmpeg could not make " << f.name;
    const std::vector<float> pcm = decodeAll(f.container, bytes);
    const std::size_t frames = pcm.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), 1.5 * 44100, 0.1 * 44100);
    ASSERT_GT(frames, 44100u);
    EXPECT_NEAR(tone(pcm, 0, 440, 11025, 44100), 0.5, 0.05);
    EXPECT_NEAR(tone(pcm, 1, 440, 11025, 44100), 0.5, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& param) { return std::string(param.param.name); });

struct Change {
    const char* name;
    const char* firstArgs;
    const char* secondArgs;  // of a mono stream
    Container container;
};

const Change kChanges[] = {
    {"mp3", "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -f mp3", "-ar 22050 -c:a libmp3lame -b:a 64k -f mp3",
     Container::Mp3},
    {"adts", "-ac 2 -ar 44100 -c:a aac -b:a 64k -f adts", "-ar 22050 -c:a aac -b:a 32k -f adts", Container::Adts},
};

class DecoderChangeTest : public ::testing::TestWithParam<Change> {};

// Two streams back to back, the second at half the rate and in mono, as a
// station does when it switches its encoder: playing goes on, resampled.
TEST_P(DecoderChangeTest, RateAndChannelChangeMidStreamKeepsPlaying)
{
    const Change& c = GetParam();
    std::vector<std::uint8_t> bytes = encode(std::string("first_") + c.name, c.firstArgs);
    const std::vector<std::uint8_t> second = encode(std::string("second_") + c.name, c.secondArgs, kMonoTone);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(second.empty());
    bytes.insert(bytes.end(), second.begin(), second.end());
    const std::vector<float> pcm = decodeAll(c.container, bytes);
    const std::size_t frames = pcm.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), 3.0 * 44100, 0.2 * 44100);
    ASSERT_GT(frames, static_cast<std::size_t>(2.6 * 44100));
    EXPECT_GT(tone(pcm, 0, 440, 22050, 55125), 0.4);
    // The mono half reaches both sides.
    EXPECT_NEAR(tone(pcm, 0, 440, frames - 44100, frames - 11025), 0.5, 0.08);
    EXPECT_NEAR(tone(pcm, 1, 440, frames - 44100, frames - 11025), 0.5, 0.08);
}

INSTANTIATE_TEST_SUITE_P(Changes, DecoderChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& param) { return std::string(param.param.name); });

// A stream that turns into the other format (a station's encoder switched
// behind the same address) is not decoded as noise: the sound ends where
// the first format does, and the decoder gives up on the rest.
TEST(DecoderSwitch, AStreamThatTurnsIntoTheOtherFormatEndsThere)
{
    const std::vector<std::uint8_t> mp3 = encode("switch.mp3", kChanges[0].firstArgs);
    const std::vector<std::uint8_t> adts = encode("switch.aac", kChanges[1].firstArgs);
    ASSERT_FALSE(mp3.empty());
    ASSERT_FALSE(adts.empty());
    for (const auto& [container, first, second] :
         {std::tuple{Container::Mp3, &mp3, &adts}, std::tuple{Container::Adts, &adts, &mp3}}) {
        std::vector<std::uint8_t> bytes = *first;
        // Enough of the other format to run past the decoder's patience.
        while (bytes.size() < first->size() + 100 * 1024)
            bytes.insert(bytes.end(), second->begin(), second->end());
        const std::vector<float> pcm = decodeAll(container, bytes);
        EXPECT_NEAR(static_cast<double>(pcm.size()) / 2, 1.5 * 44100, 0.1 * 44100)
            << (container == Container::Mp3 ? "MP3 into AAC" : "AAC into MP3");
    }
}

// A tag before the first frame and junk between frames, as relays and
// restarted encoders leave them: skipped, and the tone plays on.
TEST_P(DecoderChangeTest, TagAndJunkBetweenFramesAreSkipped)
{
    const Change& c = GetParam();
    const std::vector<std::uint8_t> stream = encode(std::string("junk_") + c.name, c.firstArgs);
    ASSERT_GT(stream.size(), 10000u);
    // An ID3v2 tag of 300 bytes (size in 7-bit bytes), then the stream with
    // 500 bytes of noise free of sync words a third of the way in.
    std::vector<std::uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 300 - 256};
    bytes.resize(bytes.size() + 300, 0x20);
    const std::size_t cut = stream.size() / 3;
    bytes.insert(bytes.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    for (int i = 0; i < 500; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x30 + i % 64));
    bytes.insert(bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
    const std::vector<float> pcm = decodeAll(c.container, bytes);
    const std::size_t frames = pcm.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), 1.5 * 44100, 0.1 * 44100);
    ASSERT_GT(frames, 44100u);
    EXPECT_NEAR(tone(pcm, 0, 440, 2205, 22050), 0.5, 0.05);
    EXPECT_NEAR(tone(pcm, 1, 440, frames - 22050, frames - 2205), 0.5, 0.05);
}

// Longest run of frames in which both channels stay below 0.01, in ms.
double longestSilenceMs(const std::vector<float>& pcm, std::size_t from)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < pcm.size() / 2; ++i) {
        run = std::abs(pcm[i * 2]) < 0.01f && std::abs(pcm[i * 2 + 1]) < 0.01f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return 1000.0 * static_cast<double>(longest) / 44100.0;
}

// Where each frame of `bytes` starts.
std::vector<std::size_t> frameStarts(Container container, const std::vector<std::uint8_t>& bytes)
{
    const auto header = container == Container::Mp3 ? protocol::read_mpeg_audio_header : protocol::read_adts_header;
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 16 < bytes.size();) {
        const auto h = header(bytes.data() + at);
        if (h && at + h->length <= bytes.size()) {
            starts.push_back(at);
            at += h->length;
        } else {
            ++at;
        }
    }
    return starts;
}

// A reconnect where the server does not replay its past: the old
// connection's bytes end anywhere in a frame (in its header too), and the
// new ones go on from a later point, at a frame start as the engine joins
// them, or anywhere. A piece is lost, but nothing falls silent.
TEST_P(DecoderChangeTest, APieceLostMidStreamIsNotHeardAsSilence)
{
    const Change& c = GetParam();
    const std::vector<std::uint8_t> stream = encode(std::string("gap_") + c.name, c.firstArgs, kStationTones);
    ASSERT_GT(stream.size(), 20000u);
    const std::vector<std::size_t> starts = frameStarts(c.container, stream);
    ASSERT_GT(starts.size(), 40u);
    const auto lose = [&](std::size_t cut, std::size_t from) {
        std::vector<std::uint8_t> bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        bytes.insert(bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end());
        const std::vector<float> pcm = decodeAll(c.container, bytes);
        EXPECT_LT(longestSilenceMs(pcm, 4410), 20.0) << "cut at " << cut << ", on from " << from;
    };
    // Cut in five frames, at every byte of their start and often after,
    // and on from the frame start 20 frames later.
    const std::size_t first = starts.size() / 3;
    for (std::size_t frame = first; frame < first + 5; ++frame) {
        for (std::size_t cut = starts[frame]; cut < starts[frame + 1]; cut += cut < starts[frame] + 16 ? 1 : 29)
            lose(cut, starts[first + 25]);
    }
    for (std::size_t cut = stream.size() / 3; cut < stream.size() / 3 + 2000; cut += 13) {
        for (const std::size_t skip : {stream.size() / 8, stream.size() / 5 + 1, stream.size() / 4 + 3})
            lose(cut, cut + skip);
    }
}

// A station joined mid-stream, as every listener joins it: its sound is
// heard at once, for MP3 also where the first frames take the start of their
// data from frames before the join (the library puts out zeros for those).
TEST_P(DecoderChangeTest, JoinedMidStreamTheSoundStartsAtOnce)
{
    const Change& c = GetParam();
    const std::vector<std::uint8_t> stream = encode(std::string("join_") + c.name, c.firstArgs);
    ASSERT_GT(stream.size(), 10000u);
    for (const std::size_t start : {stream.size() / 5 + 1, stream.size() / 3 + 7, stream.size() / 2 + 101}) {
        const std::vector<std::uint8_t> bytes(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end());
        const std::vector<float> pcm = decodeAll(c.container, bytes);
        std::size_t first = 0;
        while (first < pcm.size() / 2 && std::abs(pcm[first * 2]) < 0.01f)
            ++first;
        EXPECT_LT(1000.0 * static_cast<double>(first) / 44100.0, 15.0) << "joined at byte " << start;
    }
}

}  // namespace
}  // namespace koriva::audio
