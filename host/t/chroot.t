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
use File::Copy qw(copy);
use File::Path qw(make_path);
use TukTest qw(scratch_dir slurp);
use HostTest qw(host_bin variant run_host copy_program);

my $chroot = (grep { -x } '/usr/sbin/chroot', '/sbin/chroot', '/usr/bin/chroot')[0];
plan skip_all => 'needs root' unless $> == 0;
plan skip_all => 'no chroot command' unless $chroot;

# glibc's files as the dynamic loader of this system finds them.
sub glibc_files {
    my %path;
    for (`ldd '${\ host_bin('tuk')}'`, `ldd /lib/x86_64-linux-gnu/libperl.so.5.36`) {
        $path{$1} = $2 if m{\s(libc\.so\.6|libm\.so\.6)\s=>\s(\S+)};
        $path{ld} = $1 if m{^\s*(/\S*ld-linux\S*)\s};
    }
    return values %path;
}

my $root = scratch_dir();
make_path("$root/dev", "$root/tmp");
chmod 01777, "$root/tmp";
for my $file (glibc_files()) {
    (my $dir = "$root$file") =~ s{/[^/]+\z}{};
    make_path($dir);
    copy($file, "$root$file") or die "copy $file: $!";
    chmod 0755, "$root$file";
}
system('mknod', "$root/dev/null", 'c', '1', '3') == 0 or plan skip_all => 'mknod not permitted';
chmod 0666, "$root/dev/null";
copy_program(host_bin('tuk-launcher'), "$root/skysteer");
copy_program(variant('tuk-launcher-probe'), "$root/probe");

my @contents = sort map { s{\A\Q$root\E}{}r } split /\n/, `find '$root' -mindepth 1 -not -type d`;
note "the root holds: @contents";
ok !(grep { /perl/ } @contents), 'no perl in the root';

sub in_root { return run_host($chroot, args => [ "$root", @_[0 .. $#_ - 1] ], env => $_[-1]) }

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
