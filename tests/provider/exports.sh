#!/usr/bin/env bash
# The provider library exports exactly its entry points, call-backs and documented globals,
# by their plain names, and leaves nothing else a broker could bind.
set -euo pipefail
lib="$1"
expected=(
  DRAVStatusCleanup Dravchild_thread_num NUV_VMWarePackageInstallationBroker
  NUV_VMWarePackageInstallationProviderCleanup NUV_VMWarePackageInstallationProviderCreateInstance
  NUV_VMWarePackageInstallationProviderDeleteInstance NUV_VMWarePackageInstallationProviderEnumInstanceNames
  NUV_VMWarePackageInstallationProviderEnumInstances NUV_VMWarePackageInstallationProviderExecQuery
  NUV_VMWarePackageInstallationProviderGetInstance NUV_VMWarePackageInstallationProviderInit
  NUV_VMWarePackageInstallationProviderInvokeMethod NUV_VMWarePackageInstallationProviderMethodCleanup
  NUV_VMWarePackageInstallationProviderModifyInstance NUV_VMWarePackageInstallationProvider_Create_InstanceMI
  NUV_VMWarePackageInstallationProvider_Create_MethodMI _DRAVClassName _DRAVNameSpace _DRAVSuperClassName
  filelocation g_is_backup_update getDRAVStatus instanceID invoke_client is_ORV_updated is_async_install
  is_sync_install update_file_location SetFileLocation GetFileLocation
)
# The sanitizer runtime linked into the library brings its own interface symbols.
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(__asan|__ubsan|__sanitizer|__lsan|_fini$|_init$)' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
if [[ "$actual" != "$want" ]]; then
  echo "exports differ:"; diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "exports: ${#expected[@]} names, as expected"

# The archive library is a needed library, found beside the provider or in /usr/lib/cim.
dyn=$(readelf -d "$lib")
grep -q 'NEEDED.*\[libunzipfile.so\]' <<<"$dyn" || { echo "libunzipfile.so is not needed"; exit 1; }
grep -q 'RUNPATH.*\[$ORIGIN/../lib:/usr/lib/cim\]' <<<"$dyn" ||
  { echo "run path differs:"; grep -E 'RPATH|RUNPATH' <<<"$dyn"; exit 1; }
echo "needs libunzipfile.so on the run path \$ORIGIN/../lib:/usr/lib/cim"
