#include "app/routes.hpp"

#include "assets/static_files.hpp"
#include "http/download.hpp"
#include "http/upload.hpp"
#include "report/result.hpp"

namespace tachline::app {

http::Router build_router() {
    using boost::beast::http::verb;
    http::Router router;
    router.add("/", verb::get, &assets::serve_index);
    router.add("/downloading", verb::get, &http::serve_download);
    router.add("/upload", verb::post, &http::receive_upload);
    router.add("/upload", verb::get, &http::receive_upload);
    router.add("/result", verb::get, &report::handle_result);
    router.add("/{*path}", verb::get, &assets::serve_path);
    return router;
}

}  // namespace tachline::app
