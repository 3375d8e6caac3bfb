# The link graph of every target of the build, as CMake holds it once the
# whole tree is configured: one line per target, "name: linked targets". CMake
# links static libraries that link each other in a loop without a word, so
# the module-cycle check (tests/unit/module_graph) reads this file instead.

function(quarn_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quarn_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quarn_write_module_graph file)
  quarn_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    set(entries)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      get_target_property(entries ${target} LINK_LIBRARIES)
    endif()
    if(NOT type STREQUAL "UTILITY")
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      list(APPEND entries ${interface})
    endif()
    # Every target named in an entry counts, also inside a generator
    # expression: a link taken only in some configurations is still a layer
    # the module reaches.
    set(links)
    foreach(entry IN LISTS entries)
      string(REGEX MATCHALL "[A-Za-z0-9_.+-]+" words "${entry}")
      foreach(word ${words})
        if(word IN_LIST targets AND NOT word IN_LIST links)
          list(APPEND links ${word})
        endif()
      endforeach()
    endforeach()
    list(JOIN links " " joined)
    string(APPEND text "${target}: ${joined}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
