#pragma once
// The page side of the bridge: defines window.__TELVIX__ with invoke(name, args) and
// listen(event, handler) on top of the web channel.
namespace telvix::plataforma::linux_qt {
extern const char* const PONTE_JS;
}
