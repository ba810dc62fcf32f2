# One function builds every component the same way:
#   include/  public API        src/  sources (src/linux/ holds the Linux back end)
#   tests/*_test.cpp            unit tests (label "unit")
#   tests/*_x11_test.cpp        tests that need an X display (label "x11")
#   tests/*_wayland_test.cpp    tests that need a Wayland desktop (label "wayland"): one program,
#                               with tests/wayland/*.cpp beside it, run inside a private headless
#                               session (tests/wayland/sessao_wayland.sh)
# Sources are globbed, so adding a file needs no edit here.

# Test code (the tests, their fakes, test tools and drivers; not the code under test) is compiled
# with -Og: its debug information stays whole and its build costs about a third less than at -O2.
set(TELVIX_OTIMIZACAO_TESTES -Og)

function(telvix_testes alvo_base pasta)
  # WAYLAND_UM_POR_PROCESSO: the Wayland tests run each in a process of its own (in the same
  # session), for tests that start the web engine.
  cmake_parse_arguments(T "WAYLAND_UM_POR_PROCESSO" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _todos CONFIGURE_DEPENDS ${pasta}/*_test.cpp)
  set(_unit "")
  set(_x11 "")
  set(_wayland "")
  foreach(f ${_todos})
    if(f MATCHES "_x11_test\\.cpp$")
      list(APPEND _x11 ${f})
    elseif(f MATCHES "_wayland_test\\.cpp$")
      list(APPEND _wayland ${f})
    else()
      list(APPEND _unit ${f})
    endif()
  endforeach()
  file(GLOB_RECURSE _apoio CONFIGURE_DEPENDS ${pasta}/*_fake.cpp ${pasta}/apoio/*.cpp)
  if(_unit)
    add_executable(${alvo_base}_tests ${_unit} ${_apoio})
    target_link_libraries(${alvo_base}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${alvo_base}_tests PRIVATE ${pasta})
    target_compile_options(${alvo_base}_tests PRIVATE ${TELVIX_OTIMIZACAO_TESTES})
    gtest_discover_tests(${alvo_base}_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit
                         TIMEOUT 120)
  endif()
  if(_x11)
    add_executable(${alvo_base}_x11_tests ${_x11} ${_apoio})
    target_link_libraries(${alvo_base}_x11_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${alvo_base}_x11_tests PRIVATE ${pasta})
    target_compile_options(${alvo_base}_x11_tests PRIVATE ${TELVIX_OTIMIZACAO_TESTES})
    gtest_discover_tests(${alvo_base}_x11_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS x11
                         TIMEOUT 300)
  endif()
  if(_wayland)
    file(GLOB _apoio_wayland CONFIGURE_DEPENDS ${pasta}/wayland/*.cpp)
    add_executable(${alvo_base}_wayland_tests ${_wayland} ${_apoio_wayland})
    target_link_libraries(${alvo_base}_wayland_tests PRIVATE ${T_DEPS} telvix_teste_wayland
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${alvo_base}_wayland_tests PRIVATE ${pasta} ${pasta}/../src)
    target_compile_options(${alvo_base}_wayland_tests PRIVATE ${TELVIX_OTIMIZACAO_TESTES})
    set(_cada "")
    if(T_WAYLAND_UM_POR_PROCESSO)
      set(_cada ${PROJECT_SOURCE_DIR}/tests/wayland/um_por_processo.sh)
    endif()
    # One desktop session for the whole program: starting one costs seconds.
    add_test(NAME ${alvo_base}_wayland
             COMMAND ${PROJECT_SOURCE_DIR}/tests/wayland/sessao_wayland.sh --monitor 1280x720
                     --monitor 800x600 -- ${CMAKE_COMMAND} -E env
                     TELVIX_JANELA_WAYLAND=$<TARGET_FILE:telvix_janela_wayland>
                     ${_cada} $<TARGET_FILE:${alvo_base}_wayland_tests>)
    # The person answers the desktop's dialog by looking and clicking: alone, not beside the
    # rest of a parallel run.
    set_tests_properties(${alvo_base}_wayland PROPERTIES LABELS wayland TIMEOUT 300
                         SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
  endif()
endfunction()

# telvix_componente(NOME telvix-core ALVO telvix_core PUBLIC_DEPS ... PRIVATE_DEPS ...)
function(telvix_componente)
  cmake_parse_arguments(C "" "ALVO" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT _src)
    set(_vazio ${CMAKE_CURRENT_BINARY_DIR}/${C_ALVO}_vazio.cpp)
    file(WRITE ${_vazio} "// sem fontes ainda\n")
    set(_src ${_vazio})
  endif()
  add_library(${C_ALVO} STATIC ${_src})
  target_include_directories(${C_ALVO} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${C_ALVO} PUBLIC ${C_PUBLIC_DEPS} PRIVATE ${C_PRIVATE_DEPS})
  telvix_testes(${C_ALVO} ${CMAKE_CURRENT_SOURCE_DIR}/tests DEPS ${C_ALVO} ${C_PRIVATE_DEPS})
endfunction()

# telvix_protocolo_wayland(ALVO XML): the client glue of a Wayland protocol, generated at build
# time by wayland-scanner (its header, NAME-client-protocol.h, is reachable from the target's
# sources).
function(telvix_protocolo_wayland alvo xml)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
  get_filename_component(_nome ${xml} NAME_WE)
  set(_pasta ${CMAKE_CURRENT_BINARY_DIR}/protocolos)
  file(MAKE_DIRECTORY ${_pasta})
  add_custom_command(OUTPUT ${_pasta}/${_nome}-client-protocol.h
                     COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${_pasta}/${_nome}-client-protocol.h
                     DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${_pasta}/${_nome}-protocol.c
                     COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${_pasta}/${_nome}-protocol.c
                     DEPENDS ${xml} VERBATIM)
  target_sources(${alvo} PRIVATE ${_pasta}/${_nome}-client-protocol.h ${_pasta}/${_nome}-protocol.c)
  target_include_directories(${alvo} PRIVATE ${_pasta})
endfunction()
