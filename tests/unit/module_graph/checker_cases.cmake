# cmake -DCHECK=<module_cycles.cmake> -DWORK=<folder> -P checker_cases.cmake
# Runs the module-cycle check on small graphs and compares its verdict (exit
# status) and what it says with what each case expects; every case runs, and
# the failures are listed together.
set(failures)

# expect(<case> passes|fails <pattern> <graph line>...)
function(expect name outcome pattern)
  set(graph ${WORK}/${name}.txt)
  file(REMOVE ${graph})
  if(ARGN)
    list(JOIN ARGN "\n" text)
    file(WRITE ${graph} "${text}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DGRAPH=${graph} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  set(wrong)
  if(outcome STREQUAL "passes" AND NOT result EQUAL 0)
    set(wrong "failed (${result})")
  elseif(outcome STREQUAL "fails" AND result EQUAL 0)
    set(wrong "passed")
  elseif(NOT said MATCHES "${pattern}")
    set(wrong "did not say /${pattern}/")
  endif()
  if(wrong)
    set(failures "${failures}\n${name}: ${wrong}; it said:\n${said}" PARENT_SCOPE)
  endif()
endfunction()

expect(diamond passes "no module cycle among 4 targets \\(4 links\\)"
       "app: client config" "client: common" "config: common" "common: ")
expect(link_to_a_target_without_a_line passes "no module cycle among 1 targets \\(1 links\\)"
       "app: spdlog")
expect(self_link fails "module cycle: common -> common\n"
       "common: common")
expect(three_way fails "module cycle: client -> config -> remote -> client\n"
       "app: client" "client: config" "config: remote" "remote: client")
expect(loop_below_the_root fails "module cycle: remote -> config -> remote\n"
       "app: remote" "remote: config" "config: remote common" "common: ")
expect(two_loops fails "module cycle: a -> b -> a\nmodule cycle: c -> d -> c\n"
       "a: b" "b: a" "c: d" "d: c")
expect(no_links fails "holds no links"
       "app: " "common: ")
expect(not_a_graph fails "not a \"name: links\" line: app client"
       "app client")
expect(missing_file fails "no module graph at")

if(failures)
  message(FATAL_ERROR "the module-cycle check went wrong:${failures}")
endif()
message("the module-cycle check gave each case its verdict")
