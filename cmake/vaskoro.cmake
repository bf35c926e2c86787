# vaskoro_library(NAME DIR [DEPS ...]): one static library from every source
# file of DIR. New files are picked up at the next build without editing CMake.
# An area with no sources yet is an interface library, so the tree always
# configures while areas are being filled in.
function(vaskoro_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(_srcs)
    add_library(vaskoro_${name} STATIC ${_srcs})
    target_include_directories(vaskoro_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(vaskoro_${name} PUBLIC ${ARGN})
    vaskoro_library_units(vaskoro_${name})
  else()
    add_library(vaskoro_${name} INTERFACE)
    target_include_directories(vaskoro_${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(vaskoro_${name} INTERFACE ${ARGN})
  endif()
endfunction()

# vaskoro_compile_units(TARGET [STRICT] [ROOTS dir...]): compiles TARGET's
# sources up to eight to a unit. Most of a file's compile is parsing the
# headers it shares with its neighbours; a unit parses them once.
# cmake/compile_units.py deals the files out so that no two files of a unit
# define one name, nor one a name another calls (ROOTS: where the files'
# own headers lie, besides each file's folder). STRICT, for the library,
# keeps a file's using-directive and macros from the files after it. A file
# given a clashing name later is dealt anew when CMake next runs; without
# Python every file compiles alone.
set(VASKORO_UNIT_SIZE 8)
find_package(Python3 COMPONENTS Interpreter)
function(vaskoro_compile_units target)
  cmake_parse_arguments(_u "STRICT" "" "ROOTS" ${ARGN})
  get_target_property(_srcs ${target} SOURCES)
  set(_args --target ${target})
  if(_u_STRICT)
    list(APPEND _args --strict)
  endif()
  foreach(_root IN LISTS _u_ROOTS)
    list(APPEND _args --root ${_root})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VASKORO_UNIT_ARGS ${_args} ${_srcs})
  # The warning that a type of an anonymous namespace is used in another
  # file's class does not apply to a file included whole into one unit.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Deals the files of every target given to vaskoro_compile_units, in one
# run of the dealer; called once, at the end of the top CMakeLists.txt.
function(vaskoro_deal_units)
  get_property(_args GLOBAL PROPERTY VASKORO_UNIT_ARGS)
  if(NOT _args OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/compile_units.py ${VASKORO_UNIT_SIZE}
                          ${_args}
                  OUTPUT_VARIABLE _units RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(WARNING "cmake/compile_units.py failed (${_rc}): every file compiles alone")
    return()
  endif()
  string(REPLACE "\n" ";" _units "${_units}")
  foreach(_line IN LISTS _units)
    if(_line MATCHES "^([^|]+)\\|(.+)=([0-9]+)$")
      set_source_files_properties(${CMAKE_MATCH_2} TARGET_DIRECTORY ${CMAKE_MATCH_1} PROPERTIES UNITY_GROUP
                                  "unit${CMAKE_MATCH_3}")
    endif()
  endforeach()
endfunction()

# The library's own code in units too, in the sanitized builds the tests run
# (each compiles the whole library): the release build a player installs
# compiles file by file.
if(VASKORO_SANITIZE OR VASKORO_TSAN)
  set(_units_default ON)
else()
  set(_units_default OFF)
endif()
option(VASKORO_LIBRARY_UNITS "Compile the library's files in units (vaskoro_compile_units)" ${_units_default})
function(vaskoro_library_units target)
  if(VASKORO_LIBRARY_UNITS)
    vaskoro_compile_units(${target} STRICT ROOTS ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/shared
                          ${PROJECT_SOURCE_DIR}/client ${PROJECT_SOURCE_DIR}/server)
  endif()
endfunction()
