// The decoder on each container and codec a station may send, made by the
// real ffmpeg: every one comes out as 44100 Hz stereo with its tone intact,
// also when the rate and channel count change in the middle of a stream.
#include "decode/decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace koriva::audio {
namespace {

using protocol::Container;

constexpr const char* kStereoTone = "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):d=1.5";
constexpr const char* kMonoTone = "aevalsrc=0.5*sin(2*PI*440*t):d=1.5";

// 1.5 s of a 440 Hz sine at amplitude 0.5 in every channel.
std::vector<std::uint8_t> encode(const std::string& name, const std::string& args, const char* source = kStereoTone)
{
    // The process id keeps the names of two runs apart (another build, or
    // another user whose files in /tmp this one may not overwrite).
    const std::string path = ::testing::TempDir() + "engine_decoder_" + std::to_string(::getpid()) + "_" + name;
    const std::string command = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i '") +
                                source + "' " + args + " '" + path + "'";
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

std::vector<float> decodeAll(Container container, const std::vector<std::uint8_t>& bytes)
{
    std::size_t pos = 0;
    Decoder decoder(
        container,
        [&](std::uint8_t* out, int size) {
            // Small, uneven pieces, as the download buffer hands them over.
            const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(size), 1000, bytes.size() - pos});
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), n, out);
            pos += n;
            return static_cast<int>(n);
        },
        44100);
    std::vector<float> pcm;
    const Decoder::FrameSink sink = [&](const float* frames, std::size_t count) {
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
    {"adts", "-ac 2 -ar 44100 -c:a aac -b:a 64k -f adts", Container::Adts},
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

// Two MP3 streams back to back, the second at half the rate and in mono, as
// a station does when it switches its encoder: playing goes on, resampled.
TEST(DecoderChange, RateAndChannelChangeMidStreamKeepsPlaying)
{
    std::vector<std::uint8_t> bytes = encode("first.mp3", "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -f mp3");
    const std::vector<std::uint8_t> second = encode("second.mp3", "-ar 22050 -c:a libmp3lame -b:a 64k -f mp3", kMonoTone);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(second.empty());
    bytes.insert(bytes.end(), second.begin(), second.end());
    const std::vector<float> pcm = decodeAll(Container::Mp3, bytes);
    const std::size_t frames = pcm.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), 3.0 * 44100, 0.2 * 44100);
    ASSERT_GT(frames, static_cast<std::size_t>(2.6 * 44100));
    EXPECT_GT(tone(pcm, 0, 440, 22050, 55125), 0.4);
    // The mono half reaches both sides.
    EXPECT_NEAR(tone(pcm, 0, 440, frames - 44100, frames - 11025), 0.5, 0.08);
    EXPECT_NEAR(tone(pcm, 1, 440, frames - 44100, frames - 11025), 0.5, 0.08);
}

}  // namespace
}  // namespace koriva::audio
