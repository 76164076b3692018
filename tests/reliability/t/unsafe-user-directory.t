# skysteer refuses a user directory that someone else could plant files
# in: open to the group or to others, a symbolic link, or owned by another
# user. It stops with status 255 and the message that says what to do, and
# writes nothing into it. A missing one is made, closed to everyone else.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use PackedSkysteer qw(run_skysteer skysteer user_dir files_below plain_version);

my @cases = (
    [ 'mode 0777',            sub { mkdir $_[0]; chmod 0777, $_[0] } ],
    [ 'group bits (0750)',    sub { mkdir $_[0]; chmod 0750, $_[0] } ],
    [ 'other bits (0701)',    sub { mkdir $_[0]; chmod 0701, $_[0] } ],
    [ 'a symbolic link to a directory of ours',
      sub { mkdir "$_[0].real", 0700; symlink "$_[0].real", $_[0] } ],
    [ 'owned by another user', sub {
          mkdir $_[0], 0700;
          my $nobody = getpwnam('nobody') // 65534;
          chown $nobody, $nobody, $_[0];
      }, 'root' ],
);

for my $case (@cases) {
    my ($name, $make, $needs_root) = @$case;
    subtest $name => sub {
        plan skip_all => 'only root can give a directory to another user' if $needs_root && $> != 0;
        my $base = scratch_dir();
        my $dir = user_dir($base);
        $make->($dir);
        my $r = run_skysteer($base, ['version']);
        is $r->{status}, 255, 'status 255';
        is $r->{err}, skysteer() . ": private subdirectory $dir is unsafe"
            . " (please remove it and retry your operation)\n", 'the message says what to do';
        is $r->{out}, '', 'the program did not run';
        is_deeply [ files_below($dir), files_below("$dir.real") ], [], 'nothing written into it';
    };
}

subtest 'a missing user directory is made for this user alone' => sub {
    my $base = scratch_dir();
    my $r = run_skysteer($base, ['version']);
    is $r->{status}, 0, 'status 0' or diag $r->{err};
    is $r->{out}, plain_version(), 'the program ran';
    my @st = lstat user_dir($base);
    ok -d _, 'a real directory';
    is $st[4], $>, 'owned by this user';
    is sprintf('%04o', $st[2] & 07777), '0700', 'mode 0700';
};

done_testing;
