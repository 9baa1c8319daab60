#pragma once

// Ownership of a C library's handle: a unique_ptr whose deleter calls the
// library's free function, so each kind of handle is one line:
//   using Easy = core::CHandle<CURL, &curl_easy_cleanup>;
// `T` is the pointed-to type (std::remove_pointer_t for opaque pointer
// typedefs such as ssh_session). The free function is not called on null.

#include <memory>

namespace sorvik::core {

template <typename T, auto Free>
struct CFree {
    void operator()(T* p) const { (void)Free(p); }
};

template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CFree<T, Free>>;

}  // namespace sorvik::core
