// The kvapi module: libkvapi.so.4 for Python, its images as numpy arrays.
#include "Bindings.h"

#include "ProjectVersion.h"

PYBIND11_MODULE(kvapi, module)
{
    module.doc() = "Cameras of the kvapi family: discovery, control, exposures and images as numpy arrays.";
    kvpy::bindTypes(module);
    kvpy::bindObjects(module);
    module.attr("__version__") = KVAPI_PROJECT_VERSION;
}
