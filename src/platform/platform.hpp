#pragma once

#include <string>

namespace sorvik::platform {

// Object-storage coordinates (keys "bucketEndpoint" and "Bucket"): the
// per-user SSH documents lie at https://<Bucket>.<BucketEndpoint>/users/.
struct Oss {
    std::string BucketEndpoint;
    std::string Bucket;
};

// One entry of the world document (keys "name" and "oss").
struct Platform {
    std::string Name;
    platform::Oss Oss;
};

}  // namespace sorvik::platform
