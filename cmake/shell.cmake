# The desktop shell: the page (ui/) built with Vite, embedded by kvl-asset-gen, and the GTK/WebKitGTK program.
pkg_check_modules(KVL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
find_program(KVL_NPM npm REQUIRED)

# The generator that compresses and hashes the page's files into a C++ table.
add_executable(kvl-asset-gen ${PROJECT_SOURCE_DIR}/tools/asset-gen/main.cpp)
target_link_libraries(kvl-asset-gen PRIVATE PkgConfig::KVL_PKG OpenSSL::Crypto)

# The page, built from ui/ into the build folder (its node_modules come from scripts/install-deps.sh).
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/ui/node_modules)
  message(WARNING "ui/node_modules is missing: run scripts/install-deps.sh before building the shell")
endif()
set(KVL_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(KVL_UI_DIST ${PROJECT_BINARY_DIR}/ui-dist)
set(KVL_UI_STAMP ${PROJECT_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE KVL_UI_SOURCES CONFIGURE_DEPENDS ${KVL_UI_DIR}/src/* ${KVL_UI_DIR}/public/*)
add_custom_command(
  OUTPUT ${KVL_UI_STAMP}
  COMMAND ${KVL_NPM} run --silent build -- --outDir ${KVL_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${KVL_UI_STAMP}
  WORKING_DIRECTORY ${KVL_UI_DIR}
  DEPENDS ${KVL_UI_SOURCES} ${KVL_UI_DIR}/index.html ${KVL_UI_DIR}/vite.config.ts ${KVL_UI_DIR}/package.json
          ${KVL_UI_DIR}/package-lock.json ${KVL_UI_DIR}/tsconfig.json
  COMMENT "Building the page (ui/)"
  VERBATIM)

set(KVL_EMBEDDED_ASSETS ${PROJECT_BINARY_DIR}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${KVL_EMBEDDED_ASSETS}
  COMMAND kvl-asset-gen ${KVL_UI_DIST} ${KVL_EMBEDDED_ASSETS}
  DEPENDS kvl-asset-gen ${KVL_UI_STAMP}
  COMMENT "Embedding the page's files"
  VERBATIM)

file(GLOB KVL_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
add_library(kvl_shell STATIC ${KVL_SHELL_SOURCES})
target_link_libraries(kvl_shell PUBLIC korvalune_lib PkgConfig::KVL_GTK)

add_executable(korvalune ${PROJECT_SOURCE_DIR}/src/main.cpp ${KVL_EMBEDDED_ASSETS})
target_link_libraries(korvalune PRIVATE kvl_shell)
set_target_properties(korvalune PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
