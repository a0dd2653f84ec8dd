/*
 * Asks the platform's file manager to reveal a path; when it fails, logs the path and returns
 * false.
 */
#include "RDFileReveal.h"

#include "PlatformFileManager.h"
#include "RDLog.h"

bool RDFileReveal::showInFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (Platform::showInFileManager(path))
        return true;
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 4, "no file manager showed %s\n", path.toUtf8().constData());
    return false;
}
