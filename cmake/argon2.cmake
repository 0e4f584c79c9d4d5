# Argon2 inside tarvik-broker: the reference library is linked in whole and
# its public API is offered from the executable's own export table. Nothing
# in the program calls it; the desktop application loads it from here.
#
# Linux: Debian's static libargon2.a, exported through a dynamic list.
# Windows: the reference C sources (fetched by scripts/build into
# build/third_party) compiled into a static library, exported through a
# module-definition file.

# The public functions of argon2.h, and nothing else: the library's internal
# helpers (blake2b, fill_segment, argon2_thread_*) stay private.
set(TARVIK_ARGON2_EXPORTS
  argon2_ctx
  argon2_hash
  argon2_verify
  argon2_verify_ctx
  argon2d_ctx
  argon2d_hash_encoded
  argon2d_hash_raw
  argon2d_verify
  argon2d_verify_ctx
  argon2i_ctx
  argon2i_hash_encoded
  argon2i_hash_raw
  argon2i_verify
  argon2i_verify_ctx
  argon2id_ctx
  argon2id_hash_encoded
  argon2id_hash_raw
  argon2id_verify
  argon2id_verify_ctx
  argon2_error_message
  argon2_encodedlen
  argon2_type2string)

if(WIN32)
  set(TARVIK_ARGON2_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/third_party/argon2-0.45.1/package/argon2"
    CACHE PATH "Reference Argon2 sources (the folder holding src/ and include/), fetched by scripts/build")
  if(NOT EXISTS "${TARVIK_ARGON2_SOURCE_DIR}/include/argon2.h")
    message(FATAL_ERROR "Argon2 sources not found in ${TARVIK_ARGON2_SOURCE_DIR}: run scripts/build, "
                        "or set TARVIK_ARGON2_SOURCE_DIR")
  endif()
  set(src "${TARVIK_ARGON2_SOURCE_DIR}/src")
  # ref.c, not opt.c: the portable fill routine runs on every x86-64 CPU.
  add_library(tarvik_argon2 STATIC
    ${src}/argon2.c ${src}/core.c ${src}/encoding.c ${src}/ref.c ${src}/thread.c ${src}/blake2/blake2b.c)
  target_include_directories(tarvik_argon2 PRIVATE ${TARVIK_ARGON2_SOURCE_DIR}/include ${src})
  target_compile_definitions(tarvik_argon2 PRIVATE NDEBUG)

  set(def "${CMAKE_BINARY_DIR}/tarvik-broker-exports.def")
  list(JOIN TARVIK_ARGON2_EXPORTS "\n  " lines)
  file(CONFIGURE OUTPUT ${def} CONTENT "EXPORTS\n  ${lines}\n")
  target_link_libraries(tarvik-broker PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tarvik_argon2>")
  target_link_options(tarvik-broker PRIVATE ${def})
  set_property(TARGET tarvik-broker APPEND PROPERTY LINK_DEPENDS ${def})
else()
  find_library(TARVIK_ARGON2_ARCHIVE NAMES libargon2.a REQUIRED)
  find_package(Threads REQUIRED)

  set(dynlist "${CMAKE_BINARY_DIR}/tarvik-broker-exports.dynlist")
  list(JOIN TARVIK_ARGON2_EXPORTS ";\n  " lines)
  file(CONFIGURE OUTPUT ${dynlist} CONTENT "{\n  ${lines};\n};\n")
  target_link_libraries(tarvik-broker PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${TARVIK_ARGON2_ARCHIVE}>"
    Threads::Threads)
  target_link_options(tarvik-broker PRIVATE "LINKER:--dynamic-list=${dynlist}")
  set_property(TARGET tarvik-broker APPEND PROPERTY LINK_DEPENDS ${dynlist})
endif()
