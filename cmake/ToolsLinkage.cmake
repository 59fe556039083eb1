# How the Linux tools link what they depend on.
#
# A run of a tool is short (ovelin -v does next to nothing), so loading
# shared libraries is a large part of it.  With TOOLS_STATIC_DEPENDENCIES
# (the default on Linux) targetlogin and ovelin carry libiscsi and SQLite
# themselves and load the C library alone, and tessmark loads nothing.  Each
# piece below has an option of its own (on by default), so that what it
# earns can be measured (bash bench/pieces.sh; the figures are in README,
# "Install"); a piece that stopped earning was taken out.
#   - libiscsi.a and libsqlite3.a of Debian's libiscsi-dev and
#     libsqlite3-dev; a security update of either needs a rebuild of the
#     tools (the Debian package names both in Built-Using).  targetlogin and
#     ovelin use nothing of the C++ runtime (no exceptions, no thread-safe
#     local statics), so they need no shared library but the C library;
#     packaging.debian_package fails when that changes.
#   - Pieces of both archives replaced by code of ours, which the service
#     library links before them (service_libiscsi/archive_replacements/):
#     TOOLS_LIBISCSI_WITHOUT_ISER: libiscsi without its iSER transport,
#     whose RDMA libraries come only as shared libraries
#     (iser_transport_absent.cpp); TOOLS_LIBISCSI_LOOKUPS_KEPT: its address
#     lookups answered numerically and kept for the process
#     (libiscsi_lookups_kept.cpp); TOOLS_SQLITE_MATH_ON_DEMAND: SQLite's
#     calls of the C math library renamed, so that the math library is
#     loaded only if a statement ever calls a math function
#     (sqlite_math_on_demand.cpp); TOOLS_SQLITE_WITHOUT_EXTENSIONS: SQLite
#     without the extensions that it sets up on every connection and the
#     store never uses (full-text search, R-trees, two introspection tables,
#     JSON) and without its JSON and date functions
#     (sqlite_extensions_absent.cpp).  Each replacement file is the one list
#     of the names it takes over, and the configuration fails when the
#     archive no longer calls one of them (the piece would change nothing),
#     or when SQLite's archive calls a math function that
#     sqlite_math_on_demand.cpp lacks.
#   - TOOLS_STANDALONE_TESSMARK and TOOLS_GC_SECTIONS: tessmark linked
#     wholly statically, and without the sections nothing refers to (below).
# Off, the tools link the shared libiscsi, SQLite and C++ runtime.  Windows
# builds have their own settings (the executables carry the C++ runtime).
#
# A build with a sanitizer runtime (TOOLS_SANITIZE, or TOOLS_FUZZ, whose
# instrumented libraries bring AddressSanitizer and UBSan into the tools
# that link them) keeps the shared C++ runtime and the linker's code layout:
# the sanitizers' runtime replaces the C++ allocation functions and cannot
# be linked into a static executable, and llvm-bolt refuses an executable
# linked with it.
include(CMakeDependentOption)

if(TOOLS_SANITIZE OR TOOLS_FUZZ)
  set(TOOLS_SANITIZER_RUNTIME ON)
else()
  set(TOOLS_SANITIZER_RUNTIME OFF)
endif()
if(WIN32)
  set(TOOLS_STATIC_DEPENDENCIES OFF)
else()
  option(TOOLS_STATIC_DEPENDENCIES
         "Linux: link libiscsi and SQLite into the tools (they then load the C library alone), tessmark wholly statically"
         ON)
endif()

# The pieces above; they need the static archives, and tessmark's link also
# a build without a sanitizer runtime.
cmake_dependent_option(TOOLS_LIBISCSI_WITHOUT_ISER
  "libiscsi without its iSER transport (off: the shared RDMA libraries are linked)" ON
  "TOOLS_STATIC_DEPENDENCIES" OFF)
cmake_dependent_option(TOOLS_LIBISCSI_LOOKUPS_KEPT
  "libiscsi's address lookups answered numerically and kept for the process" ON
  "TOOLS_STATIC_DEPENDENCIES" OFF)
cmake_dependent_option(TOOLS_SQLITE_MATH_ON_DEMAND
  "SQLite's math library loaded only when a statement calls a math function" ON
  "TOOLS_STATIC_DEPENDENCIES" OFF)
cmake_dependent_option(TOOLS_SQLITE_WITHOUT_EXTENSIONS
  "SQLite without the extensions and built-in functions the store never uses" ON
  "TOOLS_STATIC_DEPENDENCIES" OFF)
cmake_dependent_option(TOOLS_STANDALONE_TESSMARK
  "tessmark linked wholly statically (-static-pie)" ON
  "TOOLS_STATIC_DEPENDENCIES;NOT TOOLS_SANITIZER_RUNTIME" OFF)
cmake_dependent_option(TOOLS_GC_SECTIONS
  "tessmark linked without the sections nothing refers to" ON
  "TOOLS_STATIC_DEPENDENCIES;NOT TOOLS_SANITIZER_RUNTIME" OFF)

# The names a replacement file of service_libiscsi/archive_replacements/
# defines: the first group of each of its lines that match pattern.  The
# file is the one list of them; the build reads it again when it changes.
function(tools_replacement_names file pattern out)
  set(path ${PROJECT_SOURCE_DIR}/service_libiscsi/archive_replacements/${file})
  file(STRINGS ${path} lines REGEX "${pattern}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${pattern}.*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${path} has no line that matches ${pattern}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Sets out to ";NAME;NAME;...;", the names of the symbols nm lists with
# nm_options in file, versions cut off (so that string(FIND) finds ";NAME;").
function(tools_symbol_names file nm_options out)
  execute_process(COMMAND ${TOOLS_NM} ${nm_options} -P ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${TOOLS_NM} could not list the symbols of ${file}")
  endif()
  # nm -P: "NAME TYPE [VALUE SIZE]" a line, and "ARCHIVE[MEMBER]:" before
  # each member of an archive.
  string(REGEX REPLACE "[^\n]*\\]:\n" "" listing "${listing}")
  string(REGEX REPLACE "(@[^ \n]*)? [A-Za-z]( [^\n]*)?\n" ";" names "${listing}")
  set(${out} ";${names};" PARENT_SCOPE)
endfunction()

# Fails the configuration unless each of names is called, and not defined,
# by an object of archive: a replacement that renames or stands in for a
# call the archive no longer makes would change nothing, and the build
# would lose what it earns without a word.  The archive is read again
# whenever it changes (a Debian update).
function(tools_check_archive_calls archive option file names)
  tools_symbol_names(${archive} --undefined-only undefined)
  foreach(name IN LISTS names)
    string(FIND "${undefined}" ";${name};" at)
    if(at EQUAL -1)
      message(FATAL_ERROR
        "${archive} calls no ${name}: service_libiscsi/archive_replacements/${file} stands "
        "in for it and would change nothing.  See what the archive calls instead (nm "
        "--undefined-only ${archive}) and bring ${file} up to date, or configure with "
        "-D${option}=OFF.")
    endif()
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archive})
endfunction()

# Fails the configuration when SQLite's archive calls a function of the
# math library (one the C library does not have) that is missing from
# names: that call would make the math library a dependency of every tool
# again.
function(tools_check_math_calls archive names)
  foreach(library libm.so.6 libc.so.6)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not find ${library}")
    endif()
    tools_symbol_names(${path} "-D;--defined-only" defined_${library})
  endforeach()
  tools_symbol_names(${archive} --undefined-only undefined)
  string(REGEX MATCHALL "[^;]+" math_functions "${defined_libm.so.6}")
  foreach(function IN LISTS math_functions)
    string(FIND "${undefined}" ";${function};" called)
    string(FIND "${defined_libc.so.6}" ";${function};" in_libc)
    if(NOT called EQUAL -1 AND in_libc EQUAL -1 AND NOT function IN_LIST names)
      message(FATAL_ERROR
        "${archive} calls the math library's ${function}, which "
        "service_libiscsi/archive_replacements/sqlite_math_on_demand.cpp does not load on "
        "demand: add ON_DEMAND_UNARY(${function}) or ON_DEMAND_BINARY(${function}) there.")
    endif()
  endforeach()
endfunction()

# Defines the imported static library NAME: archive itself, or with renames
# (objcopy's lines "OLD NEW") a copy of it made in the build folder, with
# the headers of include.
function(tools_renamed_archive name archive include renames comment)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${archive}
                                           INTERFACE_INCLUDE_DIRECTORIES ${include})
  if(renames STREQUAL "")
    return()
  endif()
  set(rename_file ${CMAKE_BINARY_DIR}/${name}_renames.txt)
  file(WRITE ${rename_file} "${renames}")
  set(renamed ${CMAKE_BINARY_DIR}/lib${name}.a)
  add_custom_command(OUTPUT ${renamed}
    COMMAND ${TOOLS_OBJCOPY} --redefine-syms=${rename_file} ${archive} ${renamed}
    DEPENDS ${archive} ${rename_file}
    COMMENT "${comment}"
    VERBATIM)
  add_custom_target(${name}_archive DEPENDS ${renamed})
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${renamed})
  add_dependencies(${name} ${name}_archive)
endfunction()

# Defines the imported targets tools_libiscsi and tools_sqlite3: the static
# archives, with the calls that archive_replacements/ takes over renamed, or
# the shared libraries.  Sets TOOLS_REPLACEMENT_SYMBOLS in the caller's
# scope: a symbol of each replacement in use, which the executables are
# linked with as undefined, so that they take the replacement from the
# service library before the archives.
function(tools_find_service_libraries)
  if(TARGET tools_libiscsi)
    return()
  endif()
  set(TOOLS_REPLACEMENT_SYMBOLS "" PARENT_SCOPE)
  if(NOT TOOLS_STATIC_DEPENDENCIES)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBISCSI REQUIRED IMPORTED_TARGET GLOBAL libiscsi)
    pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
    add_library(tools_libiscsi INTERFACE IMPORTED GLOBAL)
    target_link_libraries(tools_libiscsi INTERFACE PkgConfig::LIBISCSI)
    add_library(tools_sqlite3 INTERFACE IMPORTED GLOBAL)
    target_link_libraries(tools_sqlite3 INTERFACE PkgConfig::SQLITE3)
    return()
  endif()

  find_path(TOOLS_LIBISCSI_INCLUDE iscsi/iscsi.h REQUIRED)
  find_path(TOOLS_SQLITE3_INCLUDE sqlite3.h REQUIRED)
  find_library(TOOLS_LIBISCSI_ARCHIVE NAMES libiscsi.a REQUIRED)
  find_library(TOOLS_SQLITE3_ARCHIVE NAMES libsqlite3.a REQUIRED)
  find_program(TOOLS_OBJCOPY NAMES objcopy REQUIRED)
  find_program(TOOLS_NM NAMES nm REQUIRED)

  # libiscsi's archive: iscsi_init_iser_transport defined by us
  # (iser_transport_absent.cpp), its address lookups renamed to
  # tools_iscsi_NAME (libiscsi_lookups_kept.cpp).
  set(renames "")
  set(symbols "")
  if(TOOLS_LIBISCSI_WITHOUT_ISER)
    tools_check_archive_calls(${TOOLS_LIBISCSI_ARCHIVE} TOOLS_LIBISCSI_WITHOUT_ISER
                              iser_transport_absent.cpp iscsi_init_iser_transport)
    list(APPEND symbols iscsi_init_iser_transport)
  endif()
  if(TOOLS_LIBISCSI_LOOKUPS_KEPT)
    tools_replacement_names(libiscsi_lookups_kept.cpp "^extern \"C\" [a-z]+ tools_iscsi_([a-z]+)\\("
                            lookups)
    tools_check_archive_calls(${TOOLS_LIBISCSI_ARCHIVE} TOOLS_LIBISCSI_LOOKUPS_KEPT
                              libiscsi_lookups_kept.cpp "${lookups}")
    foreach(name IN LISTS lookups)
      string(APPEND renames "${name} tools_iscsi_${name}\n")
    endforeach()
    list(GET lookups 0 first)
    list(APPEND symbols tools_iscsi_${first})
  endif()
  tools_renamed_archive(tools_libiscsi ${TOOLS_LIBISCSI_ARCHIVE} ${TOOLS_LIBISCSI_INCLUDE}
    "${renames}" "libiscsi's archive with its address lookups kept for the process")
  if(NOT TOOLS_LIBISCSI_WITHOUT_ISER)
    # The iSER transport's RDMA libraries come as shared libraries alone.
    find_library(TOOLS_IBVERBS NAMES ibverbs libibverbs.so.1 REQUIRED)
    find_library(TOOLS_RDMACM NAMES rdmacm librdmacm.so.1 REQUIRED)
    set_property(TARGET tools_libiscsi APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                                                       ${TOOLS_RDMACM} ${TOOLS_IBVERBS})
  endif()

  # SQLite's archive: its math calls renamed to tools_sqlite_NAME
  # (sqlite_math_on_demand.cpp), the set-up routines of its extensions to
  # tools_sqlite_without_NAME (sqlite_extensions_absent.cpp).
  set(renames "")
  if(TOOLS_SQLITE_MATH_ON_DEMAND)
    tools_replacement_names(sqlite_math_on_demand.cpp "^ON_DEMAND_[A-Z]+\\(([a-z0-9]+)\\)" math)
    tools_check_archive_calls(${TOOLS_SQLITE3_ARCHIVE} TOOLS_SQLITE_MATH_ON_DEMAND
                              sqlite_math_on_demand.cpp "${math}")
    tools_check_math_calls(${TOOLS_SQLITE3_ARCHIVE} "${math}")
    foreach(name IN LISTS math)
      string(APPEND renames "${name} tools_sqlite_${name}\n")
    endforeach()
    list(GET math 0 first)
    list(APPEND symbols tools_sqlite_${first})
  endif()
  if(TOOLS_SQLITE_WITHOUT_EXTENSIONS)
    tools_replacement_names(sqlite_extensions_absent.cpp "^WITHOUT_[A-Z]+\\(([A-Za-z0-9]+)\\)"
                            without)
    tools_check_archive_calls(${TOOLS_SQLITE3_ARCHIVE} TOOLS_SQLITE_WITHOUT_EXTENSIONS
                              sqlite_extensions_absent.cpp "${without}")
    foreach(name IN LISTS without)
      string(APPEND renames "${name} tools_sqlite_without_${name}\n")
    endforeach()
    list(GET without 0 first)
    list(APPEND symbols tools_sqlite_without_${first})
  endif()
  tools_renamed_archive(tools_sqlite3 ${TOOLS_SQLITE3_ARCHIVE} ${TOOLS_SQLITE3_INCLUDE} "${renames}"
    "SQLite's archive with its math calls made on demand and without extensions")

  # The archives use dlopen (SQLite), threads and semaphores (libiscsi):
  # all in the C library.
  find_package(Threads REQUIRED)
  set_property(TARGET tools_libiscsi APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
  set_property(TARGET tools_sqlite3 APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads
                                                                              ${CMAKE_DL_LIBS})
  set(TOOLS_REPLACEMENT_SYMBOLS ${symbols} PARENT_SCOPE)
endfunction()

# tessmark calls nothing of the C library that loads code or data at run
# time (no name service, no locale files, no dlopen): it is linked wholly
# statically, as a static position-independent executable, and loads
# nothing at all, not even the C++ runtime that its output takes.  A
# security update of the C library then needs a rebuild of it too.  Of the C
# and C++ runtimes' archives, the link leaves out the sections nothing
# refers to (2.3 to 1.7 MB; in targetlogin and ovelin, whose archives come
# as whole objects, it left out next to nothing).
function(tools_link_standalone target)
  if(TOOLS_STANDALONE_TESSMARK)
    target_link_options(${target} PRIVATE -static-pie)
  endif()
  if(TOOLS_GC_SECTIONS)
    target_link_options(${target} PRIVATE LINKER:--gc-sections)
  endif()
endfunction()

# Code layout.  A run of targetlogin executes about a quarter of its code
# (240 of 820 KB), and that quarter is spread over all of it: SQLite and
# libiscsi come as archives of whole objects, each a single section of hot
# and cold functions.  The kernel maps 64 KiB of the executable around each
# page fault, so the whole text ended up resident and every run paid a fault
# for each 64 KiB.  With TOOLS_CODE_LAYOUT, a Release build links
# targetlogin with its relocations kept and then rewrites it with llvm-bolt
# (LLVM's post-link optimizer, Debian's bolt-15) after the profile
# targetlogin/code_layout.fdata (recorded by bash bench/run.sh
# --record-layout): the executed functions, and their executed blocks, come
# first and together; the rest follows.  The instructions and data stay what
# they were; the rewritten executable has no debug information, so the other
# build types (RelWithDebInfo, the developers' default, and Debug) keep the
# linker's layout.  The linker's output stays beside it as NAME.linked, and
# NAME.layout.log says how much of the profile still matches the code.
# Builds with a sanitizer runtime (above) keep the linker's layout.
set(TOOLS_CODE_LAYOUT_APPLIED OFF)
if(TOOLS_STATIC_DEPENDENCIES AND NOT TOOLS_SANITIZER_RUNTIME)
  find_program(TOOLS_LLVM_BOLT NAMES llvm-bolt PATHS /usr/lib/llvm-15/bin NO_DEFAULT_PATH)
  find_program(TOOLS_LLVM_BOLT NAMES llvm-bolt-15 llvm-bolt)
  set(layout_default OFF)
  if(TOOLS_LLVM_BOLT)
    set(layout_default ON)
  endif()
  option(TOOLS_CODE_LAYOUT
         "Release builds: lay out targetlogin's code after its recorded profile (llvm-bolt)"
         ${layout_default})
  if(TOOLS_CODE_LAYOUT AND NOT TOOLS_LLVM_BOLT)
    message(FATAL_ERROR "TOOLS_CODE_LAYOUT needs llvm-bolt (Debian's bolt-15)")
  endif()
  if(TOOLS_CODE_LAYOUT AND CMAKE_BUILD_TYPE STREQUAL "Release")
    set(TOOLS_CODE_LAYOUT_APPLIED ON)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT TOOLS_LLVM_BOLT)
    message(STATUS "targetlogin keeps the linker's code layout (no llvm-bolt: install bolt-15)")
  endif()
endif()

# Lays out target's code after profile (see above).
function(tools_lay_out_code target profile)
  if(NOT TOOLS_CODE_LAYOUT_APPLIED)
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:--emit-relocs)
  if(EXISTS ${profile})  # relinked when the profile changes
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${profile})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.linked
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/lay_out_code.sh ${TOOLS_LLVM_BOLT}
            $<TARGET_FILE:${target}>.linked $<TARGET_FILE:${target}> ${profile}
    COMMENT "Laying out the code of ${target} after its profile"
    VERBATIM)
endfunction()
