#include "image/ImageAlgorithmGetMetadataKeys.h"

#include <stdexcept>

namespace kv {

ImagePtr ImageAlgorithmGetMetadataKeys::process(ImagePtr)
{
    throw std::runtime_error("ImageAlgorithmGetMetadataKeys::process() not implemented for ImagePtr");
}

ImageExtPtr ImageAlgorithmGetMetadataKeys::process(ImageExtPtr image)
{
    if (!image || !m_ctx.hasMetadataKeys())
        return image;
    // Runs inside the download's own exchange: the transport runs this nested
    // one at once on the same thread, so the wait does not wait on itself.
    IPromisePtr promise = m_ctx.queryMetadataKeys();
    if (!promise)
        return image;
    const IPromise::Status status = promise->wait();
    promise->release();
    if (status == IPromise::Complete)
        image->setMetadataKeys(m_ctx.getMetadataKeys());
    return image;
}

} // namespace kv
