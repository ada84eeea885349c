// hello_xr names the shader compiler's header as the Windows SDK spells it;
// mingw-w64 spells it in lower case.
#include <d3dcompiler.h>
