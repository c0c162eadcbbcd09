#include "http/routes.hpp"

#include "assets/static_files.hpp"
#include "http/download.hpp"
#include "http/upload.hpp"
#include "report/result.hpp"

namespace tachline::http {

Router build_router() {
    using beast::http::verb;
    Router router;
    router.add("/", verb::get, &assets::serve_index);
    router.add("/downloading", verb::get, &serve_download);
    router.add("/upload", verb::post, &receive_upload);
    router.add("/upload", verb::get, &receive_upload);
    router.add("/result", verb::get, &report::handle_result);
    router.add("/{*path}", verb::get, &assets::serve_path);
    return router;
}

}  // namespace tachline::http
