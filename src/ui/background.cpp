#include "ui/background.hpp"

#include <QMetaObject>
#include <QObject>

namespace dovu::ui {

void apply_results_on(QObject* context, jobs::BackgroundJobs& jobs) {
    jobs.set_wakeup([context, drain = jobs.drainer()] {
        QMetaObject::invokeMethod(context, drain, Qt::QueuedConnection);
    });
}

}  // namespace dovu::ui
