/*
 * Implements the fixture that runs KovalService inside the test process on a system-chosen
 * loopback port, with Run on a background thread, and hands out httplib clients bound to that
 * port. The small catalogue's titles exercise accents, an ampersand, markup in a synopsis and
 * three rights kinds. Start must succeed before the thread is created, and the destructor stops
 * the service before joining.
 */
#include "tests/service/ServiceFixture.h"

QByteArray SmallCatalogueJson() {
    return R"({"titles": [
  {"vti_id": "501", "vhi_id": "901", "tit_id": "T501", "title": "Été & hiver", "adult": false,
   "rights": "unlimited", "colour": "0x2E86C1", "tones": [440, 660], "seconds": 3,
   "year": "2020", "directors": ["Anne Moreau"], "actors": ["Léa Dubois"],
   "synopsis": "Deux <b>saisons</b>.<br></br>Fin."},
  {"vti_id": "502", "vhi_id": "902", "tit_id": "T502", "title": "Location", "adult": true,
   "rights": "rental", "days": 2, "colour": "0xC0392B", "tones": [330, 550], "seconds": 3},
  {"vti_id": "503", "vhi_id": "903", "tit_id": "T503", "title": "Bande-annonce", "adult": false,
   "rights": "trailer", "colour": "0x27AE60", "tones": [523, 880], "seconds": 3}
]})";
}

RunningService::RunningService(const QString& folder, const service::Catalogue& catalogue,
                               service::ServiceOptions options) {
    // Port 0 lets the system pick a free port, and Port() reads the real one afterwards.
    options.port = 0;
    if (options.folder.isEmpty()) options.folder = folder;
    m_service = std::make_unique<service::KovalService>(options, catalogue);
    m_ok = m_service->Start(nullptr, &m_why);
    // The thread exists only when Start succeeded, which is why the destructor checks joinable.
    if (m_ok) m_thread = std::thread([this] { m_service->Run(); });
}

RunningService::~RunningService() {
    // Stop comes first so that Run can return and the join can finish.
    m_service->Stop();
    if (m_thread.joinable()) m_thread.join();
}

httplib::Client RunningService::Client() const {
    httplib::Client c("127.0.0.1", Port());
    c.set_connection_timeout(10);
    c.set_read_timeout(30);
    return c;
}

httplib::Result Get(httplib::Client& client, const std::string& path,
                    const httplib::Headers& headers) {
    return client.Get(path, headers);
}
