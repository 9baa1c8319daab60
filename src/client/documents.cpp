#include "client/documents.hpp"

namespace sorvik::client {

const jsonread::Fields<World>& WorldFields() {
    static const jsonread::Fields<World> fields = [] {
        jsonread::Fields<platform::Oss> oss;
        oss.Text("bucketEndpoint", &platform::Oss::BucketEndpoint).Text("Bucket", &platform::Oss::Bucket);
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
        f.Text("host", &model::SSHOptions::Host)
            .Int64("port", &model::SSHOptions::Port)
            .Text("user", &model::SSHOptions::User)
            .Text("password", &model::SSHOptions::Password);
        return f;
    }();
    return fields;
}

}  // namespace sorvik::client
