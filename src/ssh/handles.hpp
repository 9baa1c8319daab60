#pragma once

#include <libssh/libssh.h>

#include <type_traits>

#include "core/handle.hpp"

namespace sorvik::ssh {

// libssh frees a key hash through a pointer to it.
inline void FreeHash(unsigned char* h) { ssh_clean_pubkey_hash(&h); }

using ConnectionHandle = core::CHandle<std::remove_pointer_t<ssh_session>, &ssh_free>;
using ChannelHandle = core::CHandle<std::remove_pointer_t<ssh_channel>, &ssh_channel_free>;
using EventHandle = core::CHandle<std::remove_pointer_t<ssh_event>, &ssh_event_free>;
using KeyHandle = core::CHandle<std::remove_pointer_t<ssh_key>, &ssh_key_free>;
using HashHandle = core::CHandle<unsigned char, &FreeHash>;
using CharHandle = core::CHandle<char, &ssh_string_free_char>;

}  // namespace sorvik::ssh
