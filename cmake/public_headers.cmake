# Every library names its own public include directory, so that a library, and whatever links
# it, sees the headers of what its target_link_libraries line reaches and nothing else: a file
# that includes a header of a library it does not link (a higher layer's, say) does not compile.
#
# The include directory is a folder of the build tree, include/<library>, that holds links to
# the library's own headers under their folder's path, so that includes stay written from the
# repository root: "device/device_link.h". Nothing puts the repository root itself on an
# include path.

# The include directory veltra_public_headers makes for `target`.
function(veltra_include_root target out)
  set(${out} ${CMAKE_BINARY_DIR}/include/${target} PARENT_SCOPE)
endfunction()

# veltra_public_headers(<target> [HEADERS <header>... | EXCLUDE <header>...]): links the headers
# of the current source folder into the target's include directory, and makes that directory the
# target's public one: every *.h of the folder, or where a folder holds several libraries, the
# ones named, or every one but those named (the other libraries'), so that a header added to the
# folder belongs to that library without a word.
function(veltra_public_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 PUBLIC "" "" "HEADERS;EXCLUDE")
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(PUBLIC_HEADERS)
    list(TRANSFORM PUBLIC_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(TRANSFORM PUBLIC_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE excluded)
    list(REMOVE_ITEM headers ${excluded})
  endif()
  veltra_include_root(${target} root)
  # Made afresh at every configuration, so that a header removed from the folder goes too.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
