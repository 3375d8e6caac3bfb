# quarn_case_groups(<name> <count> <per_entry> <out_entries>)
# Splits a test file's <count> cases into CTest entries of at most about
# <per_entry> cases each, so that no entry outlasts its time-out on a busy
# machine: <name> alone when they fit in one, else <name>_1 ... <name>_<n>.
# Sets <out_entries> to the entries' names and, for each entry, the variable
# group_of_<entry> to "index/n" (empty for a lone entry): the entry runs the
# cases at positions index, index+n, ... in the order its runner takes them.
function(quarn_case_groups name count per_entry out_entries)
  math(EXPR groups "(${count} + ${per_entry} - 1) / ${per_entry}")
  if(groups LESS 2)
    set(${out_entries} ${name} PARENT_SCOPE)
    set(group_of_${name} "" PARENT_SCOPE)
    return()
  endif()
  set(entries)
  math(EXPR last "${groups} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    list(APPEND entries ${name}_${number})
    set(group_of_${name}_${number} "${index}/${groups}" PARENT_SCOPE)
  endforeach()
  set(${out_entries} ${entries} PARENT_SCOPE)
endfunction()
