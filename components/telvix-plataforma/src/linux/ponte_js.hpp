#pragma once
// The page side of the bridge: defines window.__TELVIX__ with invoke(name, args) and
// listen(event, handler) on top of the web channel, and hands presses on the page's drag
// regions to the native side.
namespace telvix::plataforma::linux_qt {
extern const char* const PONTE_JS;
}
