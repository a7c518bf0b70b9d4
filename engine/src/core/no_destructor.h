// SPDX-License-Identifier: GPL-3.0-or-later
// Engine-wide objects that must outlive every engine thread. Stream threads
// are never joined while they may be inside a user callback, so one of them
// can still be winding down when the process exits; an object wrapped here
// is built on first use and never destroyed, so such a thread never meets a
// destroyed mutex or map during static destruction.
#pragma once

#include <new>
#include <utility>

namespace koriva::audio {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args)
    {
        ::new (static_cast<void*>(&storage_.value)) T(std::forward<Args>(args)...);
    }
    ~NoDestructor() = default;  // Storage's own leaves the value alive
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() { return storage_.value; }
    T* operator->() { return &storage_.value; }

private:
    union Storage {
        // Defaulted, they would be deleted for a T that is not trivial.
        Storage() {}   // NOLINT(modernize-use-equals-default)
        ~Storage() {}  // NOLINT(modernize-use-equals-default): deliberately leaves the value alive
        T value;
    } storage_;
};

}  // namespace koriva::audio
