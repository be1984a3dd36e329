// Stands in for the Squish tool's plug-in library. Built once per behaviour:
// without the entry, with an entry that refuses the port, and with one that
// opens it (only the program's own port, so that a wrong port shows).

#include <QtGlobal>

#if defined(SQUISH_PLUGIN_REFUSES) || defined(SQUISH_PLUGIN_OPENS)
extern "C" Q_DECL_EXPORT bool Initialise(int p_port)
{
#ifdef SQUISH_PLUGIN_OPENS
    return p_port == 5009;
#else
    Q_UNUSED(p_port);
    return false;
#endif
}
#else
// Something to export, so that the library loads but has no "Initialise".
extern "C" Q_DECL_EXPORT int SquishPluginVersion()
{
    return 1;
}
#endif
