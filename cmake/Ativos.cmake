# Compresses every file of ui/ with brotli and embeds the results in the executable.
# Produces a source that defines telvix::ativos::tabela() (see plataforma/ativos.hpp).
function(telvix_ativos saida)
  file(GLOB _ui CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/*)
  list(FILTER _ui EXCLUDE REGEX "(\\.test\\.js|/tests?)$")
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/ativos)
  file(MAKE_DIRECTORY ${_dir})
  set(_br "")
  set(_asm "")
  set(_tab "")
  set(_i 0)
  foreach(f ${_ui})
    if(IS_DIRECTORY ${f})
      continue()
    endif()
    get_filename_component(_nome ${f} NAME)
    set(_out ${_dir}/${_nome}.br)
    add_custom_command(OUTPUT ${_out}
      COMMAND brotli -f -q 11 -o ${_out} ${f}
      DEPENDS ${f} VERBATIM)
    list(APPEND _br ${_out})
    string(APPEND _asm "    \".section .rodata\\n.balign 16\\n.global telvix_ativo_${_i}_ini\\ntelvix_ativo_${_i}_ini:\\n.incbin \\\"${_out}\\\"\\n.global telvix_ativo_${_i}_fim\\ntelvix_ativo_${_i}_fim:\\n.previous\\n\"\n")
    string(APPEND _decl "extern \"C\" const unsigned char telvix_ativo_${_i}_ini[], telvix_ativo_${_i}_fim[];\n")
    string(APPEND _tab "    {\"${_nome}\", {telvix_ativo_${_i}_ini, static_cast<std::size_t>(telvix_ativo_${_i}_fim - telvix_ativo_${_i}_ini)}},\n")
    math(EXPR _i "${_i} + 1")
  endforeach()
  set(_cpp ${_dir}/ativos_embutidos.cpp)
  file(WRITE ${_cpp}.in
"// Generated: the page's files, brotli-compressed.
#include <telvix/plataforma/ativos.hpp>
asm(
${_asm});
${_decl}
namespace telvix::ativos {
const std::vector<AtivoComprimido>& tabela() {
  static const std::vector<AtivoComprimido> t = {
${_tab}  };
  return t;
}
}  // namespace telvix::ativos
")
  configure_file(${_cpp}.in ${_cpp} COPYONLY)
  set_source_files_properties(${_cpp} PROPERTIES OBJECT_DEPENDS "${_br}")
  set(${saida} ${_cpp} PARENT_SCOPE)
endfunction()
