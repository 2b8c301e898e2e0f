# One static library per folder of src/, each linking only the modules it declares below, so
# that an include pointing back up the layers fails to link. Included by the top-level build and
# by the fuzz build (which compiles the same modules with its own flags).
#
# Expects KELVANE_ROOT (the source tree) and the packages found: simdjson, fmt, absl, CURL,
# OpenSSL, Threads and, for the shell, PkgConfig::LIBEDIT (set KELVANE_WITHOUT_SHELL to leave out the
# modules that need the terminal: shell, client, app).

# kelvane_module(<folder> [DEPENDS <library>...]): the library kelvane_<folder> of
# src/<folder>/*.cpp.
function(kelvane_module folder)
  cmake_parse_arguments(PARSE_ARGV 1 MODULE "" "" "DEPENDS;SOURCES")
  file(GLOB sources CONFIGURE_DEPENDS ${KELVANE_ROOT}/src/${folder}/*.cpp)
  list(REMOVE_ITEM sources ${KELVANE_ROOT}/src/app/main.cpp)
  add_library(kelvane_${folder} STATIC ${sources} ${MODULE_SOURCES})
  target_include_directories(kelvane_${folder} PUBLIC ${KELVANE_ROOT}/src)
  target_link_libraries(kelvane_${folder} PUBLIC ${MODULE_DEPENDS})
endfunction()

kelvane_module(base DEPENDS fmt::fmt Threads::Threads absl::core_headers)
kelvane_module(value DEPENDS kelvane_base absl::hash)
kelvane_module(json DEPENDS kelvane_value simdjson::simdjson)
kelvane_module(log DEPENDS kelvane_json CURL::libcurl)
kelvane_module(sql DEPENDS kelvane_value)
kelvane_module(storage DEPENDS kelvane_json kelvane_log absl::flat_hash_map absl::hash)
kelvane_module(query DEPENDS kelvane_storage kelvane_sql)
kelvane_module(engine DEPENDS kelvane_query)
kelvane_module(wire DEPENDS kelvane_query OpenSSL::SSL OpenSSL::Crypto)
kelvane_module(server DEPENDS kelvane_engine kelvane_wire)
kelvane_module(dump DEPENDS kelvane_storage kelvane_sql)
if(NOT KELVANE_WITHOUT_SHELL)
  kelvane_module(shell DEPENDS kelvane_engine kelvane_wire PkgConfig::LIBEDIT)
  kelvane_module(client DEPENDS kelvane_shell kelvane_server kelvane_wire)
endif()
