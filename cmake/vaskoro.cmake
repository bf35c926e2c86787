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
  else()
    add_library(vaskoro_${name} INTERFACE)
    target_include_directories(vaskoro_${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(vaskoro_${name} INTERFACE ${ARGN})
  endif()
endfunction()
