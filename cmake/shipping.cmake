# What the shipped programs carry besides their code, and what makes two
# builds of them from different folders byte for byte the same.
#
# - The version number is read from the VERSION file at the root, and only
#   from there: the Windows resources and scripts/package take it from it.
# - Windows: each program gets a version resource and an application
#   manifest (release/version.rc.in, release/app.manifest.in), compiled by
#   the mingw-w64 resource compiler.
# - Every compiled file sees its source and build folders under fixed names
#   (file prefix maps), and the PE linker writes no timestamp.
# - Linux: libstdc++ and libgcc are linked in statically (below).
# - The linker writes a map of each shipped program (build/<tree>/maps/),
#   from which scripts/notices learns what outside code went into it.

file(STRINGS "${CMAKE_SOURCE_DIR}/VERSION" TARVIK_VERSION LIMIT_COUNT 1)
if(NOT TARVIK_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must hold MAJOR.MINOR.PATCH, not '${TARVIK_VERSION}'")
endif()
set(TARVIK_VERSION_MAJOR ${CMAKE_MATCH_1})
set(TARVIK_VERSION_MINOR ${CMAKE_MATCH_2})
set(TARVIK_VERSION_PATCH ${CMAKE_MATCH_3})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/VERSION")

set(TARVIK_SHIPPED_PROGRAMS tarvik-broker com.tarvik.1password)
set(TARVIK_DESCRIPTION_tarvik-broker "TarvikApp MCP server for AI coding agents")
set(TARVIK_DESCRIPTION_com.tarvik.1password "TarvikApp 1Password sidecar")
set(TARVIK_COPYRIGHT "Copyright (C) 2026 TarvikApp")

# Paths compiled into objects (__FILE__ in assertions, debug information)
# name the build folder as "build" and the sources as ".", whatever folder
# the clone sits in. The build folder's map comes last so that it wins over
# the source folder's for files under both (the build tree usually lies
# inside the clone). Applied to every target defined in this folder, after
# they are all defined; the resource compiler takes no such options.
set(tarvik_prefix_maps
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=./"
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")
get_property(tarvik_targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
foreach(target ${tarvik_targets})
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${tarvik_prefix_maps}>")
    if(WIN32 AND type STREQUAL "EXECUTABLE")
      # PE headers, export directory and resource directory dated 0.
      target_link_options(${target} PRIVATE "LINKER:--no-insert-timestamp")
    endif()
  endif()
endforeach()

foreach(program ${TARVIK_SHIPPED_PROGRAMS})
  target_link_options(${program} PRIVATE "LINKER:-Map=${CMAKE_BINARY_DIR}/maps/${program}.map")
endforeach()

# Linux: the C++ runtime and libgcc are linked into the shipped programs, so
# that they need only the system's C library and start on distributions
# older than the build machine (the Windows programs are self-contained for
# the same reason). The sanitizer and fuzzing builds keep the shared
# runtime their instrumentation expects; the tests and stand-ins are not
# shipped and keep it too. The static runtime calls two functions newer
# than the oldest C library the programs are meant for (_dl_find_object
# from the unwinder, arc4random from std::random_device); the linker sends
# those calls to older equivalents instead, and scripts/check-release
# checks which C library version the programs need.
if(NOT WIN32 AND NOT TARVIK_SANITIZE AND NOT TARVIK_FUZZ)
  foreach(program ${TARVIK_SHIPPED_PROGRAMS})
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/platform/posix/static_runtime/older_glibc.cpp)
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc
      "LINKER:--wrap=_dl_find_object" "LINKER:--wrap=arc4random")
  endforeach()
endif()
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/maps")

if(WIN32)
  # The tests read the resources back through the system's version reader.
  target_link_libraries(tarvik_platform PUBLIC version)
  enable_language(RC)
  foreach(program ${TARVIK_SHIPPED_PROGRAMS})
    set(TARVIK_RC_NAME ${program})
    set(TARVIK_RC_DESCRIPTION "${TARVIK_DESCRIPTION_${program}}")
    set(TARVIK_RC_MANIFEST "${CMAKE_BINARY_DIR}/resources/${program}.manifest")
    configure_file("${CMAKE_SOURCE_DIR}/release/app.manifest.in" "${TARVIK_RC_MANIFEST}" @ONLY)
    configure_file("${CMAKE_SOURCE_DIR}/release/version.rc.in" "${CMAKE_BINARY_DIR}/resources/${program}.rc" @ONLY)
    # Its own object library: the programs' warning options are for the
    # compilers, not for the resource compiler.
    add_library(${program}_resources OBJECT "${CMAKE_BINARY_DIR}/resources/${program}.rc")
    set_property(SOURCE "${CMAKE_BINARY_DIR}/resources/${program}.rc" APPEND PROPERTY
      OBJECT_DEPENDS "${TARVIK_RC_MANIFEST}")
    target_sources(${program} PRIVATE $<TARGET_OBJECTS:${program}_resources>)
  endforeach()
endif()
