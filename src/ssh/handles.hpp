#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <type_traits>

namespace sorvik::ssh {

struct SessionFree {
    void operator()(ssh_session s) const { ssh_free(s); }
};
struct ChannelFree {
    void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
struct EventFree {
    void operator()(ssh_event e) const { ssh_event_free(e); }
};
struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct HashFree {
    void operator()(unsigned char* h) const { ssh_clean_pubkey_hash(&h); }
};
struct StringFree {
    void operator()(char* s) const { ssh_string_free_char(s); }
};

using SessionHandle = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;
using ChannelHandle = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelFree>;
using EventHandle = std::unique_ptr<std::remove_pointer_t<ssh_event>, EventFree>;
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;
using HashHandle = std::unique_ptr<unsigned char, HashFree>;
using CharHandle = std::unique_ptr<char, StringFree>;

}  // namespace sorvik::ssh
