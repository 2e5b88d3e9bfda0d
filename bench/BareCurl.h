#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <curl/curl.h>

// The requests of a tick without the program around them: GET "/s?wd=bareN" on `host`, one
// new connection each, back to back for `seconds`; the requests per second.
inline double bareCurlPerSecond(const QByteArray& host, double seconds)
{
    const auto discard = [](char*, size_t size, size_t count, void*) { return size * count; };
    QElapsedTimer clock;
    clock.start();
    long done = 0;
    while (clock.elapsed() < seconds * 1000) {
        CURL* curl = curl_easy_init();
        const QByteArray url = "http://" + host + "/s?wd=bare" + QByteArray::number(done);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                         static_cast<size_t (*)(char*, size_t, size_t, void*)>(discard));
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        ++done;
    }
    return done / (clock.elapsed() / 1000.0);
}
