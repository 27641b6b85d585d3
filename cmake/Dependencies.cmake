# Every dependency is a Debian package installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL 7.85 REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
# libmosquitto ships a pkg-config file but no CMake package.
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
# cpp-httplib is a compiled library on Debian (with OpenSSL, zlib and brotli support); its
# pkg-config file carries the matching defines.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# ICU for full Unicode case folding (duplicate plan names, natural name order).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# libzip for backup archives (zip64, deflate).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# libarchive for the source archives of a tarball install's update (gzip-compressed tar).
find_package(LibArchive REQUIRED)
# libargon2 for the embedded broker's password hashes (and its login plugin).
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# avahi-client for the LAN advertisement; without a running daemon it stays off.
pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
