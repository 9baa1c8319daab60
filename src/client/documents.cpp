/*
 * Builds two tables that map JSON keys onto the fields of World and model::SSHOptions. Each is
 * made once in a function-local static and handed out by const reference, so callers share one
 * instance.
 */
#include "client/documents.hpp"

namespace sorvik::client {

const jsonread::Fields<World>& WorldFields() {
    // The lambda runs on the first call only; C++ makes threads that arrive meanwhile wait until
    // it is done.
    static const jsonread::Fields<World> fields = [] {
        // Built from the inside out: each table is an argument of the one that encloses it.
        jsonread::Fields<platform::Oss> oss;
        // Both become the host of the SSH document's URL.
        oss.Text("bucketEndpoint", &platform::Oss::BucketEndpoint, jsonread::TextRule::NoControl)
            .Text("Bucket", &platform::Oss::Bucket, jsonread::TextRule::NoControl);
        jsonread::Fields<platform::Platform> entry;
        entry.Text("name", &platform::Platform::Name).Record("oss", &platform::Platform::Oss, oss);
        jsonread::Fields<World> world;
        world.List("platforms", &World::Platforms, entry);
        return world;
    }();
    return fields;
}

const jsonread::Fields<model::SSHOptions>& SSHOptionsFields() {
    static const jsonread::Fields<model::SSHOptions> fields = [] {
        jsonread::Fields<model::SSHOptions> f;
        // Host and user go to the SSH library as C strings.
        f.Text("host", &model::SSHOptions::Host, jsonread::TextRule::NoControl)
            .Int64("port", &model::SSHOptions::Port)
            .Text("user", &model::SSHOptions::User, jsonread::TextRule::NoControl)
            .Text("password", &model::SSHOptions::Password);
        return f;
    }();
    return fields;
}

}  // namespace sorvik::client
