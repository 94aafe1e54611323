# Third-party libraries, all from Debian's packages; one interface target carries them to the backend.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(KVL_PKG REQUIRED IMPORTED_TARGET
  sqlite3 libsodium libargon2 libcurl hunspell icu-uc icu-i18n libqrencode libbrotlidec libbrotlienc libgit2)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

add_library(kvl_deps INTERFACE)
target_include_directories(kvl_deps INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(kvl_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kvl_deps INTERFACE
  PkgConfig::KVL_PKG nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog Boost::boost
  OpenSSL::Crypto Threads::Threads)

# Tests only: the QR codes drawn by the backend are read back with zbar.
pkg_check_modules(KVL_ZBAR IMPORTED_TARGET zbar)
