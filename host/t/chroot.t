# Self-contained: the real launcher starts the script host and the
# bootstrap in a root that holds nothing but glibc's files, /dev/null and
# /tmp: no perl, no libperl, no perl library. Needs root (chroot, mknod);
# CI runs as root.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Digest::SHA qw(sha1_hex);
use TukTest qw(scratch_dir slurp);
use BareRoot qw(bare_root_unavailable make_bare_root no_perl_in_root chroot_command);
use HostTest qw(host_bin variant run_host copy_program);

if (my $reason = bare_root_unavailable()) { plan skip_all => $reason }

my $root = scratch_dir();
eval { make_bare_root("$root"); 1 } or plan skip_all => 'mknod not permitted';
copy_program(host_bin('tuk-launcher'), "$root/skysteer");
copy_program(variant('tuk-launcher-probe'), "$root/probe");

no_perl_in_root("$root");

sub in_root { return run_host(chroot_command(), args => [ "$root", @_[0 .. $#_ - 1] ], env => $_[-1]) }

subtest 'the real launcher runs the bootstrap' => sub {
    my $run = in_root('/skysteer', { USER => 'ab', TUK_GLOBAL_CLEAN => '1', TUK_GLOBAL_DEBUG => '1' });
    like $run->{out}, qr{^Removing files in "/tmp/tuk-6162/temp-\d+"$}m,
        'the bootstrap ran to its end-of-run block' or diag "status $run->{status}: $run->{err}";
    unlike $run->{err}, qr/error while loading shared libraries|not found/, 'every library found';
};

subtest 'the payload lands in the cache directory' => sub {
    my $run = in_root('/skysteer', { USER => 'ab' });
    my $private = "$root/tmp/tuk-6162/cache-" . sha1_hex(slurp("$root/skysteer"));
    ok -f "$private/$_", "$_ written" for qw(skysteer libperl.so.5.36 libcrypt.so.1 libz.so.1);
};

subtest 'a script compiled into the host runs in full' => sub {
    my $run = in_root('/probe', 'guide 1.5', '--', { USER => 'ab', PROBE_DO => 'run-exit=4' });
    is $run->{status}, 4, 'its exit status' or diag $run->{err};
    is $run->{report}{argv}, "guide 1.5\0--", 'its arguments';
    is $run->{report}{'ENV:TUK_PROGNAME'}, '/probe', 'the launcher found itself without /proc';
    is $run->{report}{version}, '1.037', 'BOOT ran';
};

done_testing;
