#include "data/FDProvider.h"
#include "data/HttpProviderAndroid.h"
#include "data/kvelConnection.h"

namespace qn {

// The one place that maps a connection type to its provider class. A type without a provider
// here gets none, and opening such a connection reports that its type cannot connect.
std::unique_ptr<TBaseProvider> CreateDefaultProvider(TConnectionType cntType) {
    switch (cntType) {
    case TConnectionType::ctHTTP:
    case TConnectionType::ctHTTP_PHP:
        return std::make_unique<THttpProviderAndroid>();
    case TConnectionType::ctFireDac:
        return std::make_unique<TFDProvider>();
    default:
        return nullptr;
    }
}

} // namespace qn
