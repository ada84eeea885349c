// hello_xr names the shader compiler's header as the Windows SDK spells it;
// mingw-w64 spells it in lower case. include_next also finds it where file
// names ignore case and this header would otherwise include itself.
#include_next <d3dcompiler.h>
