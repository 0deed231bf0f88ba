// Settings fixed when the launcher is built (the CMake cache: LAUNCHER_UPDATE_HOST,
// LAUNCHER_CONNECTIONS, LAUNCHER_NEWS_HOST, LAUNCHER_LANGUAGE, LAUNCHER_SIGNING_KEY,
// LAUNCHER_REMOVE_RETIRED). They are read in one place, product/build_settings.cpp, compiled
// against the headers CMake generates from the cache; a launcher variant built with other settings
// (cmake/LauncherVariant.cmake) compiles that one file again and differs from the launcher by it
// alone. With a key, nothing at run time can change or disable the checks. Portable: constant data
// only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Hosts of the update server, without a scheme, separated by ";" when there are several (up to
// four, tried in order); the launcher speaks plain HTTP on port 80.
extern const char* const BUILD_UPDATE_HOST;
// How many downloads run at once (1 to 16).
extern const int32_t BUILD_CONNECTIONS;
// Host of the news page shown in the window.
extern const char* const BUILD_NEWS_HOST;
// The first message id of the block every player of this build sees (100, 200 or 300).
extern const int32_t BUILD_LANGUAGE;
// A launcher without a key removes the files a release retires only when built with
// LAUNCHER_REMOVE_RETIRED=ON: an unsigned list may have been cut on its way. A keyed one
// always removes them.
extern const bool BUILD_REMOVE_RETIRED;

// The public keys releases must be signed with: a record signed with any of them is
// accepted; more than one serves the change from an old key to a new one. Without a key the
// launcher verifies nothing.
constexpr size_t SIGNING_KEY_LIMIT = 4;
// An ECDSA P-256 public point, x then y.
constexpr size_t SIGNING_KEY_POINT_BYTES = 64;
using cSigningKeyPoint = std::array<uint8_t, SIGNING_KEY_POINT_BYTES>;

extern const bool SIGNING_KEY_PRESENT;
extern const size_t SIGNING_KEY_COUNT;
// The first SIGNING_KEY_COUNT are the launcher's keys.
extern const std::array<cSigningKeyPoint, SIGNING_KEY_LIMIT> SIGNING_PUBLIC_KEYS;
