// SPDX-License-Identifier: GPL-3.0-or-later
// Finds and loads the FFmpeg backend's library, once, from the folder the
// engine itself was loaded from: never from a search path, so no other file
// of that name can take its place.
#include "decode/ffmpeg_backend.h"

#include <dlfcn.h>

#include <string>

namespace koriva::audio {
namespace {

MakeFfmpegBackend load_entry()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&load_entry), &self) == 0 || self.dli_fname == nullptr)
        return nullptr;
    std::string path = self.dli_fname;
    const std::size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + kFfmpegBackendLibrary;
    // Kept loaded for the rest of the process: streams may come and go at
    // any time, and unloading FFmpeg is no saving worth a race.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    return reinterpret_cast<MakeFfmpegBackend>(dlsym(library, kFfmpegBackendEntry));
}

}  // namespace

std::unique_ptr<DecoderBackend> make_ffmpeg_backend(protocol::Container container, Decoder::Reader reader, int out_rate)
{
    static const MakeFfmpegBackend make = load_entry();
    if (make == nullptr)
        return nullptr;
    return std::unique_ptr<DecoderBackend>(make(container, std::move(reader), out_rate));
}

}  // namespace koriva::audio
