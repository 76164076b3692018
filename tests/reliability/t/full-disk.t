# A first run of skysteer on a disk that fills up during its extraction (a
# small tmpfs as TUK_TMPDIR) stops with a clear error; while the launcher
# writes its payload that is status 255 and the launcher's message. Then,
# with room made on the same disk, the next run succeeds and no file in
# the private directory is incomplete.
#
# The sizes are fractions of what a complete first run takes, so that the
# disk fills up in each phase: the launcher's payload, the bootstrap's
# FILE records, the runtime's "inc" tree and script files. Mounting needs
# root; without it the test is skipped.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use PackedSkysteer qw(run_skysteer private_dirs cache_problems plain_version);

plan skip_all => 'mounting a tmpfs needs root' if $> != 0;

my $scratch = scratch_dir();
my $disk = "$scratch/disk";
mkdir $disk or die "$disk: $!";

my $mounted = 0;
sub mount_tmpfs {
    my ($bytes) = @_;
    my @options = ("size=$bytes", 'mode=0755');
    my $ok = $mounted
        ? system('mount', '-o', join(',', 'remount', @options), $disk) == 0
        : system('mount', '-t', 'tmpfs', '-o', join(',', @options), 'tmpfs', $disk) == 0;
    $mounted ||= $ok;
    return $ok;
}
sub unmount { system('umount', $disk) if $mounted; $mounted = 0 }
END { unmount() }

sub used_bytes {
    my @lines = `df -B1 --output=used '$disk'`;
    return $lines[-1] =~ /(\d+)/ ? $1 : die "df $disk: @lines";
}

plan skip_all => 'no tmpfs can be mounted here' unless mount_tmpfs(64 << 20);
my $expected = plain_version();
my $r = run_skysteer($disk, ['version']);
is $r->{status}, 0, 'a first run with room succeeds' or diag $r->{err};
my $needed = used_bytes();
unmount();
note "a first run takes $needed bytes";

for my $fraction (0.25, 0.6, 0.75, 0.85, 0.9, 0.95, 0.98) {
    my $size = int($needed * $fraction);
    subtest "a disk of $size bytes ($fraction of a first run)" => sub {
        ok mount_tmpfs($size), 'mounted' or return;
        my $full = run_skysteer($disk, ['version']);
        ok defined $full->{status} && !$full->{timed_out}, 'the run ended by itself, not by a signal';
        isnt $full->{status}, 0, 'a failure status';
        like $full->{err}, qr/No space left on device|\(errno=28\)/, 'the error names the full disk'
            or diag $full->{err};
        if ($fraction <= 0.6) {
            is $full->{status}, 255, "the launcher's status 255";
            like $full->{err}, qr{\A\S+: extraction of \Q$disk\E/\S+ failed \(errno=28\)\n\z},
                "the launcher's message";
        }

        ok mount_tmpfs(2 * $needed), 'room made on the same disk';
        my $next = run_skysteer($disk, ['version']);
        is $next->{status}, 0, 'the next run succeeds' or diag $next->{err};
        is $next->{out}, $expected, 'with the plain script\'s output';
        my @dirs = private_dirs($disk);
        is scalar(@dirs), 1, 'in the same private directory';
        is_deeply [ cache_problems($dirs[0]) ], [], 'no incomplete file, no temporary copy';
        unmount();
    };
}

done_testing;
