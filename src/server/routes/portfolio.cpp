// The portfolio: positions valued at cached prices, realized gains and the tax summary, the
// price cache and its refresh, asset classes, expense ratios and the allocation reading.
#include "server/routes/routes.h"

namespace tillhaven::server {

void register_portfolio_routes(Router::Group) {}

}  // namespace tillhaven::server
